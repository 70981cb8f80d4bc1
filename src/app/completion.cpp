// Tab completion. The keywords come from the usage texts that `help` shows,
// so a command's completion follows its help: form lines start with the
// command word (or "[" when a form goes on), and a line such as
// "TYPE: s16|u16" lists the words a placeholder stands for.
#include "app/completion.h"

#include <algorithm>
#include <filesystem>

#include "app/help.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "shell/command_table.h"

namespace quorvant {

namespace {

constexpr size_t kMaxFileCandidates = 500;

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

// "[[$]COUNT]" -> "COUNT", "dinp|coil" -> {"dinp", "coil"}.
std::vector<std::string> Alternatives(std::string token) {
  std::string bare;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token.compare(i, 3, "[$]") == 0) {
      i += 2;
      continue;
    }
    if (token[i] != '[' && token[i] != ']') bare += token[i];
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = bare.find('|', start);
    out.push_back(bare.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

void AddUnique(std::vector<std::string>& list, std::string word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
}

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

}  // namespace

UsageWords ReadUsageWords(std::string_view command, std::string_view usage) {
  UsageWords words;
  std::vector<std::string> form;  // the tokens of the form being read
  auto readForm = [&](const std::vector<std::string>& tokens, size_t from) {
    for (size_t i = from; i < tokens.size(); ++i) {
      form.push_back(tokens[i]);
      int position = static_cast<int>(form.size());
      std::vector<std::string> alts = Alternatives(tokens[i]);
      for (const std::string& a : alts) {
        if (IsKeyword(a)) AddUnique(words.keywords, a);
        if (a.find("FILE") != std::string::npos) {
          if (std::find(words.filePositions.begin(), words.filePositions.end(), position) ==
              words.filePositions.end())
            words.filePositions.push_back(position);
          if (form.size() > 1) {
            for (const std::string& before : Alternatives(form[form.size() - 2]))
              if (IsKeyword(before)) AddUnique(words.fileAfter, before);
          }
        }
        if (a == "COMMAND") words.commandWords = true;
      }
    }
  };
  size_t start = 0;
  while (start <= usage.size()) {
    size_t end = usage.find('\n', start);
    std::string_view line = usage.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? usage.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> tokens = SplitBlanks(line);
    if (tokens.empty()) continue;
    if (tokens[0] == command) {
      form.clear();
      readForm(tokens, 1);
    } else if (tokens[0][0] == '[' && !form.empty()) {
      readForm(tokens, 0);
    } else if (tokens[0].size() > 1 && tokens[0].back() == ':' &&
               std::all_of(tokens[0].begin(), tokens[0].end() - 1,
                           [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) {
      // "TYPE: s16|u16|..." lists the words of a placeholder.
      for (size_t i = 1; i < tokens.size(); ++i)
        for (const std::string& a : Alternatives(tokens[i]))
          if (IsKeyword(a)) AddUnique(words.keywords, a);
    }
  }
  return words;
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
  // Leading blanks are not part of the line's words.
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
    UsageWords usage =
        ReadUsageWords(words[0], FullUsage(ctx.catalog, ctx.commands.entries[index]));
    bool defines = words[0] == "set";
    for (const std::string& k : usage.keywords) {
      if (k == "con?") AddEntries(all, "con", ctx.modbus.tables.connections, defines);
      else if (k == "dev?") AddEntries(all, "dev", ctx.modbus.tables.devices, defines);
      else if (k == "pro?") AddEntries(all, "pro", ctx.modbus.tables.protocols, defines);
      else if (k.back() != '?') AddUnique(all, k);
    }
    if (usage.commandWords) addCommands();
    int position = static_cast<int>(words.size());
    bool file = std::find(usage.filePositions.begin(), usage.filePositions.end(), position) !=
                    usage.filePositions.end() ||
                std::find(usage.fileAfter.begin(), usage.fileAfter.end(), words.back()) !=
                    usage.fileAfter.end();
    if (file) AddFiles(ctx, word, all);
  }
  for (std::string& c : all)
    if (c.compare(0, word.size(), word) == 0) result.candidates.push_back(std::move(c));
  std::sort(result.candidates.begin(), result.candidates.end());
  result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                          result.candidates.end());
  return result;
}

}  // namespace quorvant
