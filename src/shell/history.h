// The command-line history: 256 slots, the oldest dropped when full, and a
// browsing cursor. The configuration file keeps it between runs.
#pragma once

#include <array>
#include <string>

namespace quorvant {

constexpr int kHistorySlots = 256;

struct CommandHistory {
  std::array<std::string, kHistorySlots> lines;
  int histlast = 0;  // lines stored, 0-256
  int histitem = 0;  // browsing cursor, 0-histlast

  void Add(const std::string& line);
};

// Brings histlast into 0-256 and histitem into 0-histlast.
void ClampHistory(CommandHistory& history);

}  // namespace quorvant
