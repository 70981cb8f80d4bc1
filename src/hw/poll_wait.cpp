// poll(2) with a microsecond timeout, resumed after signals, and the host's
// one wait over any descriptors.
#include "hw/poll_wait.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "hw/host.h"
#include "hw/process_signals.h"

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

int PollUs(pollfd* fds, nfds_t count, int64_t timeoutUs) {
  using std::chrono::steady_clock;
  const auto end = steady_clock::now() + std::chrono::microseconds(timeoutUs);
  for (;;) {
    if (timeoutUs < 0) timeoutUs = 0;
    timespec wait{static_cast<time_t>(timeoutUs / 1'000'000),
                  static_cast<long>(timeoutUs % 1'000'000) * 1000};
    int r = ::ppoll(fds, count, &wait, nullptr);
    if (r >= 0 || errno != EINTR) return r;
    if (StopSignal() != 0) return 0;  // the program is stopping: the wait ends as timed out
    timeoutUs =
        std::chrono::duration_cast<std::chrono::microseconds>(end - steady_clock::now()).count();
  }
}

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

Waiter& HostWaiter() {
  static PollWaiter waiter;
  return waiter;
}

}  // namespace quorvant
