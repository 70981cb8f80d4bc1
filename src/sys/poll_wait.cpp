// poll(2) with a microsecond timeout, resumed after signals.
#include "sys/poll_wait.h"

#include "sys/process_signals.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace quorvant {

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

}  // namespace quorvant
