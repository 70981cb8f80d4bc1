// The fixed table of the commands, in index order, and their lookup by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/message_ids.h"

namespace quorvant {

using Handler = CommandResult (*)(Context&, const CommandArgs&);

// Words a further form of a command can name, from p1 on.
constexpr int kMaxFormWords = 3;

// A further form of a command with a handler of its own: the words it
// starts with, written as in the usage texts. A word is matched exactly,
// except that a word ending in "?" ("con?") takes any given word and a word
// starting with "$" ("$VARIABLE") takes the name of a variable. The
// parameters after the form's words are the handler's to judge.
struct CommandForm {
  std::array<std::string_view, kMaxFormWords> words;
  Handler handler;
};

struct CommandSpec {
  std::string_view name;
  Handler handler;       // nullptr only for exit, which the callers act upon
  int index;             // numbers the help texts; the help list sorts by name
  MessageId help;        // desNN: the line of the help list
  MessageId usage;       // usgNN: what `help NAME` shows
  uint8_t paramCount;    // p1..pN are passed, the rest stay empty
  bool wantsLine = false;            // if and for also receive the cleaned line
  MessageId moreUsage = MessageId{}; // forms `help NAME` shows after the usage
  std::span<const CommandForm> forms = {};  // tried in order before `handler`
};

constexpr int kCommandCount = 103;
extern const CommandSpec kCommandTable[kCommandCount];

// Index of an exact (case-sensitive) command name, or -1.
int FindCommand(std::string_view name);

// The handler of the first further form whose words the parameters match,
// else the command's own.
Handler HandlerFor(const Context& ctx, const CommandSpec& command, const CommandArgs& args);

}  // namespace quorvant
