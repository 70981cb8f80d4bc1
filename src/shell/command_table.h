// The fixed table of the commands, in index order, and their lookup by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/dispatcher.h"
#include "shell/message_ids.h"

namespace quorvant {

using Handler = CommandResult (*)(Context&, const CommandArgs&);

struct CommandSpec {
  std::string_view name;
  Handler handler;       // nullptr only for exit, which the callers act upon
  int index;             // numbers the help texts; the help list sorts by name
  MessageId help;        // desNN: the line of the help list
  MessageId usage;       // usgNN: what `help NAME` shows
  uint8_t paramCount;    // p1..pN are passed, the rest stay empty
  bool wantsLine = false;            // if and for also receive the cleaned line
  MessageId moreUsage = MessageId{}; // forms `help NAME` shows after the usage
};

constexpr int kCommandCount = 103;
extern const CommandSpec kCommandTable[kCommandCount];

// Index of an exact (case-sensitive) command name, or -1.
int FindCommand(std::string_view name);

}  // namespace quorvant
