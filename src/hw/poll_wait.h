// poll(2) with a timeout in microseconds that survives signals: a wait broken
// by a signal goes on for the time that is left. The host's one wait
// (HostWaiter, hw/host.h) is built on it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>

#include "modbus/link/waiter.h"

namespace quorvant {

// As ppoll: the count of ready descriptors, 0 when the time ran out, -1 on
// an error other than a signal. A negative timeout counts as 0.
int PollUs(pollfd* fds, nfds_t count, int64_t timeoutUs);

// The poll entries of wait items, one each in order, and back: what each
// item was found ready for (a hang-up or an error counts as ready for what
// it was waited for, so that the next call sees it).
void PollFds(std::span<const WaitItem> items, pollfd* fds);
void TakeEvents(std::span<WaitItem> items, const pollfd* fds);

}  // namespace quorvant
