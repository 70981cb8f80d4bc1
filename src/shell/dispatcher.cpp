// Tokenizer and dispatcher.
#include "shell/dispatcher.h"

#include "shell/command_table.h"
#include "shell/report.h"

namespace quorvant {

bool CleanLine(std::string_view line, std::string& cleaned) {
  cleaned.clear();
  if (line.empty() || line[0] == ':' || line[0] == '@') return false;
  // Longer input than a command line holds is cut.
  if (line.size() > kMaxLineLength) line = line.substr(0, kMaxLineLength);
  size_t b = 0, e = line.size();
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  if (b == e) return false;
  std::string_view s = line.substr(b, e - b);
  cleaned.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The neighbour test looks at the text before any removal.
    if (s[i] == '@') continue;
    if (s[i] == ' ' && i > 0 && s[i - 1] == ' ') continue;
    cleaned += s[i];
  }
  return true;
}

ParsedCommand SplitLine(std::string_view cleaned) {
  ParsedCommand parsed;
  size_t pos = 0;
  // Separator: a blank not directly preceded by a backslash.
  auto nextSeparator = [&](size_t from) {
    for (size_t i = from; i < cleaned.size(); ++i)
      if (cleaned[i] == ' ' && (i == 0 || cleaned[i - 1] != '\\')) return i;
    return std::string_view::npos;
  };
  for (int field = 0; field <= kMaxParams; ++field) {
    size_t sep = nextSeparator(pos);
    std::string_view word = cleaned.substr(pos, sep == std::string_view::npos ? sep : sep - pos);
    if (field == 0)
      parsed.word = word;
    else
      parsed.p[field] = word;
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return parsed;
}

PreparedLine PrepareLine(const CommandTable& table, std::string_view line) {
  PreparedLine prepared;
  prepared.source = line;
  std::string cleaned;
  if (!CleanLine(line, cleaned)) return prepared;
  ParsedCommand parsed = SplitLine(cleaned);
  if (!parsed.word.empty() && parsed.word[0] == '#') return prepared;
  int index = table.Find(parsed.word);
  if (index < 0) {
    prepared.kind = PreparedLine::Kind::kUnknown;
    return prepared;
  }
  const CommandSpec& command = table.entries[index];
  prepared.kind = PreparedLine::Kind::kCommand;
  prepared.command = &command;
  prepared.args.command = command.name;
  for (int i = 1; i <= command.paramCount; ++i) prepared.args.p[i] = std::move(parsed.p[i]);
  if (command.wantsLine) prepared.args.line = std::move(cleaned);
  return prepared;
}

void DispatchPrepared(Context& ctx, const PreparedLine& prepared) {
  // A program asked to stop, or to end with a code, runs no further line (of
  // a script, a loop, cron).
  if (ctx.console.StopRequested() || ctx.exitCode) return;
  switch (prepared.kind) {
    case PreparedLine::Kind::kSkip:
      return;
    case PreparedLine::Kind::kUnknown:
      Say(ctx, kErr00);
      return;
    case PreparedLine::Kind::kCommand:
      break;
  }
  // The arguments are read-only to the handler, so nested calls (run inside
  // a script, the command of if and for) can share one prepared line. A
  // form may name a variable, so the handler is chosen at each run.
  Handler handler = ctx.commands.HandlerFor(ctx, *prepared.command, prepared.args);
  if (handler != nullptr) ctx.lastResult = handler(ctx, prepared.args);
  ctx.commands.afterCommand(ctx, handler != nullptr);
}

void Dispatch(Context& ctx, std::string_view line) {
  DispatchPrepared(ctx, PrepareLine(ctx.commands, line));
}

std::string UnescapeBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return {};
  std::string inner;
  for (char c : text)
    if (c != '"') inner += c;
  return UnescapeBlanks(inner);
}

}  // namespace quorvant
