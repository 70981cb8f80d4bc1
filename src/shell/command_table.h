// The fixed table of the command words, in index order.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/dispatcher.h"

namespace quorvant {

using Handler = CommandResult (*)(Context&, const CommandArgs&);

struct CommandSpec {
  std::string_view word;
  Handler handler;      // nullptr only for exit, which the callers act upon
  uint8_t paramCount;   // p1..pN are passed, the rest stay empty
  bool wantsLine;       // if and for also receive the cleaned line
};

constexpr int kCommandCount = 103;
extern const CommandSpec kCommandTable[kCommandCount];

// Index of an exact (case-sensitive) command word, or -1.
int FindCommand(std::string_view word);

// Indexes other code refers to.
constexpr int kCmdExit = 1;
constexpr int kCmdVer = 10;

}  // namespace quorvant
