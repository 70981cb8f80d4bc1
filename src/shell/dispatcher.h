// The single entry for executing a command line: cleaning, splitting into a
// command word and its parameters, lookup and the handler call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

struct CommandSpec;
struct CommandTable;

constexpr size_t kMaxLineLength = 255;
// Parameters a line is split into. The commands of the first table take at
// most seven and never see the rest; the newer ones take trailing words.
constexpr int kMaxParams = 15;

struct ParsedCommand {
  std::string word;
  std::array<std::string, kMaxParams + 1> p;  // p[1] to p[15]; p[0] unused
};

// What a handler receives: its command's name (as the table spells it), the
// parameters it takes (the others are empty) and, for if and for, the
// cleaned line.
struct CommandArgs {
  std::string_view command;
  std::array<std::string, kMaxParams + 1> p;  // p[1] to p[paramCount]
  std::string line;
};

// Steps 1 to 3 of Dispatch: false when the line is skipped before splitting.
bool CleanLine(std::string_view line, std::string& cleaned);
// Splits a cleaned line.
ParsedCommand SplitLine(std::string_view cleaned);

// The line run with the Context's command table.
void Dispatch(Context& ctx, std::string_view line);

// A line as Dispatch sees it before the handler call: cleaned, split and its
// command looked up in the table. Everything in it depends on the text alone
// ("$" references stay unresolved), so a script line or the command of a for
// is prepared once and run as often as wanted with the same effect as
// dispatching its text each time.
struct PreparedLine {
  enum class Kind : uint8_t { kSkip, kUnknown, kCommand };
  std::string source;  // the text it was prepared from
  Kind kind = Kind::kSkip;
  const CommandSpec* command = nullptr;  // its entry of the command table
  CommandArgs args;    // name, parameters and (for if and for) the cleaned line
};

PreparedLine PrepareLine(const CommandTable& table, std::string_view line);
void DispatchPrepared(Context& ctx, const PreparedLine& prepared);

// Every "\ " replaced by a blank: the blank a parameter holds (SplitLine
// does not split there).
std::string UnescapeBlanks(std::string_view text);
// The text of a double-quoted parameter; empty when it is not quoted.
std::string Unquote(std::string_view text);

}  // namespace quorvant
