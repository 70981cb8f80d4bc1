// poll(2) with a timeout in microseconds that survives signals: a wait broken
// by a signal goes on for the time that is left.
#pragma once

#include <poll.h>

#include <cstdint>

namespace quorvant {

// As ppoll: the count of ready descriptors, 0 when the time ran out, -1 on
// an error other than a signal. A negative timeout counts as 0.
int PollUs(pollfd* fds, nfds_t count, int64_t timeoutUs);

}  // namespace quorvant
