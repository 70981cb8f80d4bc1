// The internal slave and the gateway: one step handles one request.
#pragma once

#include <optional>

#include "modbus/slave_frames.h"
#include "shell/context.h"

namespace quorvant {

// A protocol and a device: whom a side speaks for and on which line.
struct Station {
  int protocol = 0;
  int device = 0;
};

// Whether the own port is open between steps. A slave keeps its port open
// from one request to the next, so that a master that sends its next request
// right after an answer is never lost in a close and reopen; a gateway closes
// it only for the forward (one port is open at a time).
struct SlavePort {
  bool open = false;
};

// Waits for one request on the own device, checks it, forwards it to `target`
// in gateway mode, and answers it when it is addressed to the own protocol's
// uid. False when Esc ended the wait or the reception, or the port was
// refused; the port is closed then.
bool SlaveStep(Context& ctx, Framing framing, Station own, std::optional<Station> target,
               SlavePort& port);

// One step of `mbsrv` on the connection; false when it is to stop (an unset
// entry, a tcp protocol, Esc, a refused port).
bool SlaveDispatch(Context& ctx, int connection, SlavePort& port);
// One step of `mbgw` from the source connection to the target connection.
bool GatewayDispatch(Context& ctx, int source, int target, SlavePort& port);

}  // namespace quorvant
