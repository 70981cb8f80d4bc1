// The host's one wait over any descriptors, on poll(2) resumed after signals.
#include "hw/poll_waiter.h"

#include <sys/prctl.h>

#include <vector>

#include "hw/host.h"
#include "sys/poll_wait.h"

namespace quorvant {

namespace {

class PollWaiter : public Waiter {
 public:
  void Wait(std::span<WaitItem> items, int64_t timeoutUs) override {
    for (WaitItem& item : items) item.readable = item.writable = false;
    if (MarkHeld(items)) timeoutUs = 0;
    // A few items are the rule (a stream and the keys); the clients of a
    // listener may be many.
    constexpr size_t kOnStack = 8;
    pollfd onStack[kOnStack];
    std::vector<pollfd> onHeap;
    pollfd* fds = onStack;
    if (items.size() > kOnStack) {
      onHeap.resize(items.size());
      fds = onHeap.data();
    }
    PollFds(items, fds);
    PollUs(fds, items.size(), timeoutUs);
    TakeEvents(items, fds);
  }
};

}  // namespace

void PollFds(std::span<const WaitItem> items, pollfd* fds) {
  for (size_t i = 0; i < items.size(); ++i)
    fds[i] = {items[i].what->Fd(),
              static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0)),
              0};
}

void TakeEvents(std::span<WaitItem> items, const pollfd* fds) {
  for (size_t i = 0; i < items.size(); ++i) {
    const short ev = fds[i].revents;
    const bool failed = ev & (POLLHUP | POLLERR | POLLNVAL);
    items[i].readable = items[i].readable || (items[i].read && ((ev & POLLIN) || failed));
    items[i].writable = items[i].write && ((ev & POLLOUT) || failed);
  }
}

void TightenHostTimers() {
  // 1 ns: a wait wakes at its time as far as the timer hardware can tell.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

Waiter& HostWaiter() {
  static PollWaiter waiter;
  return waiter;
}

}  // namespace quorvant
