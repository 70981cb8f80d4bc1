// The wait of the test doubles, on the fake clock: it moves the clock to the
// next moment something it waits for can become ready (a scheduled arrival, a
// key pressed at a given time) or to the end of the wait, never further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

#include "modbus/link/waiter.h"

namespace quorvant::testing {

// A double whose changes a fake wait can see coming.
class Foreseen {
 public:
  virtual ~Foreseen() = default;
  // The moment it may next become ready by itself; INT64_MAX: never.
  virtual int64_t NextChangeUs() const = 0;
};

// dynamic_cast<To*>(from), with the outcome kept per dynamic type: a fake
// wait looks at the same few kinds of object over and over, and each
// dynamic_cast of this build compares the mangled names of the classes on
// the way. For one complete type every base lies at one fixed offset, so the
// offset found once holds for every object of that type.
template <typename To, typename From>
To* CastOf(From* from) {
  if (from == nullptr) return nullptr;
  constexpr ptrdiff_t kNone = PTRDIFF_MIN;
  // A type's info object stands for it here; should a type have two, it is
  // looked up twice.
  static thread_local std::vector<std::pair<const std::type_info*, ptrdiff_t>> known;
  const std::type_info* type = &typeid(*from);
  const char* bytes = static_cast<const char*>(static_cast<const void*>(from));
  for (const auto& [t, offset] : known)
    if (t == type)
      return offset == kNone ? nullptr
                             : static_cast<To*>(static_cast<void*>(const_cast<char*>(bytes + offset)));
  To* to = dynamic_cast<To*>(from);
  known.emplace_back(type, to == nullptr
                               ? kNone
                               : static_cast<const char*>(static_cast<const void*>(to)) - bytes);
  return to;
}

// A source a fake wait cannot see ahead (a console fed with keys) is looked
// at this often, as a console that cannot wait on its input looks at it.
constexpr int64_t kBlindLookUs = 25'000;

// The first moment after `nowUs` at which one of the items may become ready:
// a Foreseen double's next change, a console's next timed key (its keys
// looked at as a wait source), or the next blind look.
int64_t NextChangeUs(std::span<const WaitItem> items, int64_t nowUs);

}  // namespace quorvant::testing
