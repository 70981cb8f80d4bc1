// The fake wait's view ahead.
#include "testing/fake_wait.h"

#include <algorithm>

#include "modbus/commands/waits.h"

namespace quorvant::testing {

// Finds how far a fake wait may move the clock: the earliest change among its items, or INT64_MAX
// for an empty list.
int64_t NextChangeUs(std::span<const WaitItem> items, int64_t nowUs) {
  int64_t next = INT64_MAX;
  for (const WaitItem& item : items) {
    const Foreseen* foreseen = CastOf<const Foreseen>(item.what);
    // A key source is only a wrapper; the console behind it may know its next key.
    if (const auto* keys = CastOf<const KeySource>(item.what))
      foreseen = CastOf<const Foreseen>(&keys->Keys());
    next = std::min(next, foreseen ? foreseen->NextChangeUs() : nowUs + kBlindLookUs);
  }
  return next;
}

}  // namespace quorvant::testing
