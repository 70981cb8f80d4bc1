// The command-line history: 256 slots, the oldest dropped when full.
#include "shell/history.h"

#include <algorithm>

namespace quorvant {

// Lines are kept oldest first, so a full history shifts down one slot. Storing a line moves the
// cursor past the newest; an empty line changes nothing.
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

void ClampHistory(CommandHistory& history) {
  history.histlast = std::clamp(history.histlast, 0, kHistorySlots);
  // Needs histlast already clamped, as it is the upper bound here.
  history.histitem = std::clamp(history.histitem, 0, history.histlast);
}

}  // namespace quorvant
