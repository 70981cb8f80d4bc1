// The host's one wait (HostWaiter, hw/host.h): poll(2) over the descriptors
// of the wait items, and the translation between the two that the serial
// port's own wait shares.
#pragma once

#include <poll.h>

#include <span>

#include "modbus/link/waiter.h"

namespace quorvant {

// The poll entries of wait items, one each in order, and back: what each
// item was found ready for (a hang-up or an error counts as ready for what
// it was waited for, so that the next call sees it).
void PollFds(std::span<const WaitItem> items, pollfd* fds);
void TakeEvents(std::span<WaitItem> items, const pollfd* fds);

}  // namespace quorvant
