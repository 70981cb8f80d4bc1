// run, if, for and pause. if and for take their command from the rest of
// their own line and dispatch it; run executes the loaded script once.
#include <string>

#include "modbus/commands/device_port.h"
#include "modbus/commands/waits.h"
#include "script/script_buffer.h"
#include "script/script_cmds.h"
#include "script/script_io.h"
#include "shell/dispatcher.h"
#include "shell/report.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// A script that runs run re-enters the buffer; every level costs stack, and
// two run lines in a script double the work per level, so nesting stops here.
constexpr int kMaxRunNesting = 16;
constexpr std::string_view kNestingRefused = "Scripts nested too deeply: run refused at 16 levels!";

// The relations in the order of the sign list.
bool Holds(int sign, int a, int b) {
  switch (sign) {
    case 0: return a < b;
    case 1: return a <= b;
    case 2: return a == b;
    case 3: return a >= b;
    case 4: return a > b;
    default: return a != b;
  }
}

// The command of if and for: the cleaned line with every occurrence of the
// head ("if 1 = 2 then ") removed. The head ends with a blank, so a line that
// does not contain it has nothing after the keyword: no command. (Dispatching
// such a line would run the same if again, for ever.)
bool CommandAfterHead(const std::string& line, const std::string& head, std::string& command) {
  if (line.find(head) == std::string::npos) return false;
  command = ReplaceAll(line, head, "");
  return true;
}

std::string JoinedHead(std::string_view keyword, const std::array<std::string, kMaxParams + 1>& p, int count) {
  std::string head(keyword);
  for (int i = 1; i <= count; ++i) {
    head += p[i];
    head += ' ';
  }
  return head;
}

bool KeywordOrReport(Context& ctx, int ordinal, const std::string& text, std::string_view word) {
  if (ToLowerAscii(text) == word) return true;
  SayParameter(ctx, ordinal, "  " + std::string(word));
  return false;
}

struct RunDepthGuard {
  explicit RunDepthGuard(Context& c) : ctx(c) { ++ctx.script.runDepth; }
  ~RunDepthGuard() { --ctx.script.runDepth; }
  Context& ctx;
};

}  // namespace

CommandResult CmdRun(Context& ctx, const CommandArgs& args) {
  if (!ctx.script.buffer.scriptLoaded) return Fail(ctx, kMsg38);
  if (ctx.script.runDepth >= kMaxRunNesting) {
    ctx.console.WriteLine(kNestingRefused);
    return kFailure;
  }
  const bool stepMode = args.p[1] == "-s";
  RunDepthGuard depth(ctx);
  for (int slot = 0; slot < kScriptLines; ++slot) {
    // Each slot is read when it is reached and held, since the line may
    // change the buffer (loadscr, erase, edit) while it runs.
    if (ctx.script.buffer.lines[slot].empty()) continue;
    std::shared_ptr<const PreparedLine> line = PreparedSlot(ctx.commands, ctx.script.buffer, slot);
    if (line->source[0] != '#') DispatchPrepared(ctx, *line);
    if (ctx.exitCode) break;  // exit CODE ends the program
    if (stepMode) WaitForWholeKey(ctx);
  }
  return kSuccess;
}

CommandResult CmdIf(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty() || p[2].empty() || p[3].empty() || p[4].empty() || args.line.empty())
    return Fail(ctx, kErr05);
  auto first = IntegerOrReport(ctx, 1, p[1], 0, 65535);
  if (!first) return kFailure;
  // There is no ">=": greater or equal is written "=>".
  auto sign = WordOrReport(ctx, 2, p[2], {"<", "<=", "=", "=>", ">", "<>"});
  if (!sign) return kFailure;
  auto second = IntegerOrReport(ctx, 3, p[3], 0, 65535);
  if (!second) return kFailure;
  if (!KeywordOrReport(ctx, 4, p[4], "then")) return kFailure;
  std::string command;
  if (CommandAfterHead(args.line, JoinedHead("if ", p, 4), command) &&
      Holds(*sign, *first, *second))
    Dispatch(ctx, command);
  return kSuccess;
}

CommandResult CmdFor(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  for (int i = 1; i <= 5; ++i)
    if (p[i].empty()) return Fail(ctx, kErr05);
  if (args.line.empty()) return Fail(ctx, kErr05);
  auto variable = VariableOrReport(ctx, p[1]);
  if (!variable) return kFailure;
  auto start = IntegerOrReport(ctx, 2, p[2], 0, 65535);
  if (!start) return kFailure;
  if (!KeywordOrReport(ctx, 3, p[3], "to")) return kFailure;
  auto end = IntegerOrReport(ctx, 4, p[4], 0, 65535);
  if (!end) return kFailure;
  if (!KeywordOrReport(ctx, 5, p[5], "do")) return kFailure;
  std::string command;
  const bool hasCommand = CommandAfterHead(args.line, JoinedHead("for ", p, 5), command);
  // Tokenized once for all passes; its "$" references are resolved in each.
  const PreparedLine body = PrepareLine(ctx.commands, hasCommand ? command : std::string());
  // The bounds are fixed here: a command that changes the variable changes
  // neither the number of passes nor the next value.
  for (int i = *start; i <= *end && !ctx.exitCode; ++i) {
    ctx.values.SetValue(*variable, std::to_string(i));
    DispatchPrepared(ctx, body);
  }
  return kSuccess;
}

CommandResult CmdPause(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) {
    // A wait of unknown length: a port kept open is given up first.
    CloseKeptPort(ctx);
    WaitForWholeKey(ctx);
    return kSuccess;
  }
  auto seconds = IntegerOrReport(ctx, 1, args.p[1], 1, 65535);
  if (!seconds) return kFailure;
  if (*seconds * 1000 >= ctx.settings.portIdleMs) CloseKeptPort(ctx);
  WaitWithoutKeys(ctx, ctx.clock.MonotonicUs() + int64_t{*seconds} * 1'000'000);
  return kSuccess;
}

}  // namespace quorvant
