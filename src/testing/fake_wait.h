// The wait of the test doubles, on the fake clock: it moves the clock to the
// next moment something it waits for can become ready (a scheduled arrival, a
// key pressed at a given time) or to the end of the wait, never further.
#pragma once

#include <cstdint>
#include <span>

#include "modbus/link/waiter.h"

namespace quorvant::testing {

// A double whose changes a fake wait can see coming.
class Foreseen {
 public:
  virtual ~Foreseen() = default;
  // The moment it may next become ready by itself; INT64_MAX: never.
  virtual int64_t NextChangeUs() const = 0;
};

// A source a fake wait cannot see ahead (a console fed with keys) is looked
// at this often, as a console that cannot wait on its input looks at it.
constexpr int64_t kBlindLookUs = 25'000;

// The first moment after `nowUs` at which one of the items may become ready:
// a Foreseen double's next change, a console's next timed key (its keys
// looked at as a wait source), or the next blind look.
int64_t NextChangeUs(std::span<const WaitItem> items, int64_t nowUs);

}  // namespace quorvant::testing
