// What a command table is: its entries, their further forms, and the lookup
// by name. The dispatcher uses the table the Context carries; the program's
// own is app/command_table.cpp.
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

// The commands a dispatcher knows, and what it asks of the parts above the
// shell: whether a text names a variable, and what follows every command.
struct CommandTable {
  std::span<const CommandSpec> entries;  // in index order
  std::span<const uint8_t> byName;       // the indexes, in the order of the names
  // Whether a parameter names a variable (a form's "$VARIABLE" word).
  bool (*namesVariable)(const Context& ctx, std::string_view text);
  // After each line that named a command; `ran` is false for exit, which has
  // no handler.
  void (*afterCommand)(Context& ctx, bool ran);

  // Index of an exact (case-sensitive) command name, or -1.
  int Find(std::string_view name) const;
  // The handler of the first further form whose words the parameters match,
  // else the command's own.
  Handler HandlerFor(const Context& ctx, const CommandSpec& command,
                     const CommandArgs& args) const;
};

}  // namespace quorvant
