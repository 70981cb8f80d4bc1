// The command-line history: 256 slots, the oldest dropped when full.
#include "shell/context.h"

namespace quorvant {

void CommandHistory::Add(const std::string& line) {
  if (line.empty()) return;
  if (histlast < kHistorySlots) {
    lines[histlast++] = line;
  } else {
    for (int i = 1; i < kHistorySlots; ++i) lines[i - 1] = std::move(lines[i]);
    lines[kHistorySlots - 1] = line;
  }
  histitem = histlast;
}

}  // namespace quorvant
