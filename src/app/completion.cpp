// Tab completion. What fits a place comes from the usage texts that `help`
// shows, so a command's completion follows its help: form lines start with
// the command word (or "[" when a form goes on), and a line such as
// "TYPE: s16|u16" lists the words a placeholder stands for.
#include "app/completion.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "app/help.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "modbus/map/map_binding.h"
#include "shell/command_table.h"

namespace quorvant {

namespace {

constexpr size_t kMaxFileCandidates = 500;

void AddUnique(std::vector<std::string>& list, std::string word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
}

std::vector<std::string> SplitBlanks(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// A keyword is lower case: letters and digits, an optional leading "-" and
// a trailing "?" for an entry number.
bool IsKeyword(std::string_view w) {
  if (!w.empty() && w[0] == '-') w.remove_prefix(1);
  if (!w.empty() && w.back() == '?') w.remove_suffix(1);
  if (w.empty() || w[0] < 'a' || w[0] > 'z') return false;
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool IsDigits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "dinp|coil" -> {"dinp", "coil"}.
std::vector<std::string> Alternatives(std::string_view word) {
  std::vector<std::string> out;
  for (;;) {
    size_t bar = word.find('|');
    out.emplace_back(word.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    word.remove_prefix(bar + 1);
  }
}

// The usage text's forms as one small automaton: a place of a form is a
// state, a word of the form an edge, "[...]" a way around, "..." a way back.
// Optional groups that follow each other and start with a keyword come in
// any order, as the commands take them.
class UsageAutomaton {
 public:
  enum Kind : uint8_t { kWords, kEntry, kDefined, kFile, kCommand, kPoint, kAny };
  struct Place {
    Kind kind = kAny;
    std::vector<std::string> words;  // the keywords, the entry's table, a defined name's words
  };

  UsageAutomaton(std::string_view command, std::string_view usage) {
    ReadDefinitions(usage);
    std::vector<std::string> form;
    auto flush = [&] {
      if (!form.empty()) AddForm(form);
      form.clear();
    };
    // A remark in parentheses after a form is left out of the form.
    auto formEnd = [](const std::vector<std::string>& tokens) {
      return std::find_if(tokens.begin(), tokens.end(),
                          [](const std::string& t) { return t[0] == '('; });
    };
    ForEachLine(usage, [&](const std::vector<std::string>& tokens) {
      if (tokens[0] == command) {
        flush();
        form.assign(tokens.begin() + 1, formEnd(tokens));
        if (form.empty()) form.push_back("");  // the form without parameters
      } else if (tokens[0][0] == '[' && !form.empty()) {
        form.insert(form.end(), tokens.begin(), formEnd(tokens));
      } else {
        flush();
      }
    });
    flush();
  }

  Expected Follow(const std::vector<std::string>& words, bool restIsLine) const {
    Expected out;
    std::vector<int> now = Closure(starts_);
    for (size_t k = 0; k < words.size() && !now.empty(); ++k) {
      std::vector<int> next;
      for (int s : now)
        for (const Edge& e : states_[s].edges) {
          if (!Matches(places_[e.place], words[k])) continue;
          if (restIsLine && places_[e.place].kind == kCommand) {
            out.lineFrom = static_cast<int>(k);
            return out;
          }
          next.push_back(e.to);
        }
      now = Closure(next);
    }
    for (int s : now)
      for (const Edge& e : states_[s].edges) {
        const Place& place = places_[e.place];
        switch (place.kind) {
          case kWords:
          case kDefined:
            for (const std::string& w : place.words) AddUnique(out.keywords, w);
            break;
          case kEntry: AddUnique(out.entries, place.words[0]); break;
          case kFile: out.file = true; break;
          case kCommand: out.command = true; break;
          case kPoint: out.point = true; break;
          case kAny: break;
        }
      }
    return out;
  }

 private:
  struct Edge {
    int place;
    int to;
  };
  struct State {
    std::vector<int> empty;  // ways that take no word
    std::vector<Edge> edges;
  };
  // A form's tokens as a tree: a word, or an optional group of items.
  struct Item {
    std::string word;
    std::vector<Item> group;
    bool optional = false;
    bool repeats = false;  // "..." follows it
  };

  template <class Each>
  static void ForEachLine(std::string_view usage, Each each) {
    size_t start = 0;
    while (start <= usage.size()) {
      size_t end = usage.find('\n', start);
      std::string_view line = usage.substr(start, end == std::string_view::npos ? end : end - start);
      start = end == std::string_view::npos ? usage.size() + 1 : end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::vector<std::string> tokens = SplitBlanks(line);
      if (!tokens.empty()) each(tokens);
    }
  }

  // "TYPE: s16|u16|... (ireg, hreg; ...)" lists the words TYPE stands for:
  // the alternatives of the first word after the name.
  void ReadDefinitions(std::string_view usage) {
    ForEachLine(usage, [&](const std::vector<std::string>& tokens) {
      const std::string& name = tokens[0];
      if (tokens.size() < 2 || name.size() < 2 || name.back() != ':' ||
          !std::all_of(name.begin(), name.end() - 1,
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
        return;
      std::vector<std::string>& words = defined_[name.substr(0, name.size() - 1)];
      for (const std::string& a : Alternatives(tokens[1]))
        if (IsKeyword(a)) AddUnique(words, a);
    });
  }

  // The tokens as items: "[" opens a group, "]" closes one, "[$]" marks a
  // value and is no group.
  static std::vector<Item> Parse(const std::vector<std::string>& tokens) {
    std::vector<std::vector<Item>> stack(1);
    for (const std::string& token : tokens) {
      std::string word;
      auto endWord = [&] {
        if (word == "...") {
          if (!stack.back().empty()) stack.back().back().repeats = true;
        } else if (!word.empty()) {
          stack.back().push_back(Item{word, {}, false, false});
        }
        word.clear();
      };
      for (size_t i = 0; i < token.size(); ++i) {
        if (token.compare(i, 3, "[$]") == 0) {
          i += 2;
        } else if (token[i] == '[') {
          endWord();
          stack.emplace_back();
        } else if (token[i] == ']') {
          endWord();
          if (stack.size() > 1) {
            Item group{{}, std::move(stack.back()), true, false};
            stack.pop_back();
            stack.back().push_back(std::move(group));
          }
        } else {
          word += token[i];
        }
      }
      endWord();
    }
    while (stack.size() > 1) {  // a group left open ends with the form
      Item group{{}, std::move(stack.back()), true, false};
      stack.pop_back();
      stack.back().push_back(std::move(group));
    }
    return std::move(stack[0]);
  }

  Place PlaceOf(const std::string& word, bool mapForm) const {
    std::vector<std::string> alts = Alternatives(word);
    if (alts.size() == 1 && alts[0].size() > 1 && alts[0].back() == '?' && IsKeyword(alts[0]))
      return {kEntry, {alts[0].substr(0, alts[0].size() - 1)}};
    if (auto it = defined_.find(word); it != defined_.end()) return {kDefined, it->second};
    if (word.find("FILE") != std::string::npos) return {kFile, {}};
    if (word == "COMMAND") return {kCommand, {}};
    if (word == "NAME" && mapForm) return {kPoint, {}};
    Place place{kWords, {}};
    for (const std::string& a : alts)
      if (IsKeyword(a) || (alts.size() > 1 && IsDigits(a))) place.words.push_back(a);
    if (place.words.size() != alts.size()) return {kAny, {}};
    return place;
  }

  static bool Matches(const Place& place, const std::string& word) {
    switch (place.kind) {
      case kWords:
      case kDefined:
        return std::find(place.words.begin(), place.words.end(), word) != place.words.end();
      case kEntry:
        return word.compare(0, place.words[0].size(), place.words[0]) == 0 &&
               IsDigits(std::string_view(word).substr(place.words[0].size()));
      default:
        return true;
    }
  }

  int NewState() {
    states_.emplace_back();
    return static_cast<int>(states_.size()) - 1;
  }

  int AddWord(const Item& item, int from, bool mapForm) {
    places_.push_back(PlaceOf(item.word, mapForm));
    const int to = NewState();
    states_[from].edges.push_back({static_cast<int>(places_.size()) - 1, to});
    if (item.repeats) states_[to].empty.push_back(from);
    return to;
  }

  static bool StartsWithKeyword(const Item& item) {
    return item.optional && !item.group.empty() && item.group[0].group.empty() &&
           IsKeyword(Alternatives(item.group[0].word)[0]);
  }

  // The items from `from` on; returns the state after them.
  int Build(const std::vector<Item>& items, int from, bool mapForm) {
    int at = from;
    for (size_t i = 0; i < items.size();) {
      const Item& item = items[i];
      if (!item.optional) {
        at = AddWord(item, at, mapForm);
        ++i;
        continue;
      }
      size_t run = i + 1;
      if (StartsWithKeyword(item))
        while (run < items.size() && StartsWithKeyword(items[run])) ++run;
      if (run - i > 1) {
        // Any order: each group leaves from the same place and comes back.
        const int loop = NewState();
        states_[at].empty.push_back(loop);
        for (size_t g = i; g < run; ++g) {
          const int end = Build(items[g].group, loop, mapForm);
          states_[end].empty.push_back(loop);
        }
        at = loop;
      } else {
        const int end = Build(item.group, at, mapForm);
        states_[at].empty.push_back(end);
        if (item.repeats) states_[end].empty.push_back(at);
        at = end;
      }
      i = run;
    }
    return at;
  }

  void AddForm(const std::vector<std::string>& tokens) {
    // A form that names "map" and a connection takes point names for NAME.
    bool map = false, connection = false;
    for (const std::string& t : tokens) {
      map = map || t == "map";
      connection = connection || t.find("con?") != std::string::npos;
    }
    const int start = NewState();
    starts_.push_back(start);
    Build(Parse(tokens), start, map && connection);
  }

  std::vector<int> Closure(std::vector<int> states) const {
    std::vector<bool> seen(states_.size(), false);
    for (int s : states) seen[static_cast<size_t>(s)] = true;
    for (size_t i = 0; i < states.size(); ++i)
      for (int next : states_[static_cast<size_t>(states[i])].empty)
        if (!seen[static_cast<size_t>(next)]) {
          seen[static_cast<size_t>(next)] = true;
          states.push_back(next);
        }
    return states;
  }

  std::map<std::string, std::vector<std::string>> defined_;
  std::vector<Place> places_;
  std::vector<State> states_;
  std::vector<int> starts_;
};


// The set entries of a table ("con" and a valid flag per entry); `set`
// names any entry, since it is what sets them.
template <class Table>
void AddEntries(std::vector<std::string>& out, const char* prefix, const Table& table, bool all) {
  for (size_t i = 0; i < table.size(); ++i)
    if (all || table[i].valid) AddUnique(out, prefix + std::to_string(i));
}

// The word being completed starts after the last blank that no backslash
// escapes.
size_t WordStart(std::string_view head) {
  for (size_t i = head.size(); i-- > 0;)
    if (head[i] == ' ' && (i == 0 || head[i - 1] != '\\')) return i + 1;
  return 0;
}

void AddFiles(Context& ctx, std::string_view word, std::vector<std::string>& out) {
  size_t slash = word.find_last_of("/\\:");
  std::string typedFolder(slash == std::string_view::npos ? "" : word.substr(0, slash + 1));
  std::string folder = typedFolder.empty()
                           ? ctx.programDirectory + ctx.projectName + "/"
                           : typedFolder;
  std::string_view prefix = slash == std::string_view::npos ? word : word.substr(slash + 1);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
  size_t seen = 0;
  for (; !ec && it != end && seen < kMaxFileCandidates; it.increment(ec), ++seen) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0) continue;
    // The command line has no quoting: names with blanks cannot be typed.
    if (name.find(' ') != std::string::npos) continue;
    bool isFolder = it->is_directory(ec);
    AddUnique(out, typedFolder + name + (isFolder ? "/" : ""));
  }
}

// The forms by point name that the help of `map` lists for other commands
// ("By name: read con? map [NAME ...]"), the lines from the command's word
// on; the word starts the line or follows a heading ("name:"), so prose that
// names the command is not taken for a form.
std::string ByNameForms(Context& ctx, std::string_view command) {
  const int map = ctx.commands.Find("map");
  if (map < 0 || command == "map") return {};
  std::string forms;
  const std::string usage = FullUsage(ctx.catalog, ctx.commands.entries[map]);
  for (size_t start = 0; start < usage.size();) {
    size_t end = usage.find('\n', start);
    if (end == std::string::npos) end = usage.size();
    std::vector<std::string> tokens = SplitBlanks(usage.substr(start, end - start));
    start = end + 1;
    auto word = std::find(tokens.begin(), tokens.end(), command);
    if (word == tokens.end() || word + 1 == tokens.end()) continue;
    if (word != tokens.begin() && (word - 1)->back() != ':') continue;
    for (auto t = word; t != tokens.end(); ++t) forms += *t + (t + 1 == tokens.end() ? "\n" : " ");
  }
  return forms;
}

// The point names of the map bound to the connection the line names.
void AddPoints(Context& ctx, const std::vector<std::string>& typed, std::vector<std::string>& out) {
  for (const std::string& w : typed) {
    if (w.size() != 4 || w.compare(0, 3, "con") != 0 || w[3] < '0' ||
        w[3] >= '0' + static_cast<int>(ctx.maps.size()))
      continue;
    const std::optional<MapBinding>& binding = ctx.maps[static_cast<size_t>(w[3] - '0')];
    if (binding)
      for (const MapPoint& p : binding->points) AddUnique(out, p.name);
    return;
  }
}

}  // namespace

Expected ExpectedAt(std::string_view command, std::string_view usage,
                    const std::vector<std::string>& words, bool restIsLine) {
  return UsageAutomaton(command, usage).Follow(words, restIsLine);
}

std::string CommonPrefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {};
  std::string prefix = candidates[0];
  for (const std::string& c : candidates) {
    size_t n = 0;
    while (n < prefix.size() && n < c.size() && prefix[n] == c[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

Completion CompleteWord(Context& ctx, std::string_view head) {
  Completion result;
  // Leading blanks belong to no word of the line.
  size_t lead = head.find_first_not_of(' ');
  if (lead == std::string_view::npos) lead = head.size();
  result.wordStart = WordStart(head);
  std::string_view word = head.substr(result.wordStart);
  std::vector<std::string> words = SplitBlanks(head.substr(lead, result.wordStart - lead));
  std::vector<std::string> all;
  auto addCommands = [&] {
    for (const CommandSpec& command : ctx.commands.entries) all.emplace_back(command.name);
  };
  if (words.empty()) {
    addCommands();
  } else {
    int index = ctx.commands.Find(words[0]);
    if (index < 0) return result;
    const CommandSpec& entry = ctx.commands.entries[index];
    const std::vector<std::string> typed(words.begin() + 1, words.end());
    Expected expected = ExpectedAt(
        words[0], FullUsage(ctx.catalog, entry) + "\n" + ByNameForms(ctx, words[0]), typed,
        entry.wantsLine);
    if (expected.lineFrom >= 0) {
      // The rest is a command line of its own: completed as one.
      // Its first word is word lineFrom + 1 of the line, the command word 0.
      size_t at = lead;
      for (int k = 0; k <= expected.lineFrom + 1; ++k) {
        at = head.find_first_not_of(' ', at);
        if (k <= expected.lineFrom) at = head.find(' ', at);
      }
      Completion inner = CompleteWord(ctx, head.substr(at));
      inner.wordStart += at;
      return inner;
    }
    bool defines = words[0] == "set";
    for (const std::string& table : expected.entries) {
      if (table == "con") AddEntries(all, "con", ctx.modbus.tables.connections, defines);
      else if (table == "dev") AddEntries(all, "dev", ctx.modbus.tables.devices, defines);
      else if (table == "pro") AddEntries(all, "pro", ctx.modbus.tables.protocols, defines);
    }
    for (const std::string& k : expected.keywords) AddUnique(all, k);
    if (expected.command) addCommands();
    if (expected.file) AddFiles(ctx, word, all);
    if (expected.point) AddPoints(ctx, typed, all);
  }
  for (std::string& c : all)
    if (c.compare(0, word.size(), word) == 0) result.candidates.push_back(std::move(c));
  std::sort(result.candidates.begin(), result.candidates.end());
  result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                          result.candidates.end());
  return result;
}

}  // namespace quorvant
