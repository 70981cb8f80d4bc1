// The program's commands: the table the composition root gives the
// dispatcher.
#pragma once

#include "shell/command_table.h"

namespace quorvant {

constexpr int kCommandCount = 105;
extern const CommandSpec kCommandTable[kCommandCount];

// The table with its order by name and the program's steps around every
// command (the traffic log's losses said, the result kept in `$?`).
const CommandTable& ProgramCommands();

}  // namespace quorvant
