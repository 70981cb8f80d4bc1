// Reading map points from the device of a connection: the planned requests
// sent one after the other, each reply checked strictly (checksum, exactly
// the cells asked for) and stored. A merged request that meets exception 2
// (a hole in the device's map) is split in two and its halves sent at once,
// until the hole is found (ReadPlan, map_plan.h); the binding keeps the
// splits that part the hole for its later plans.
#pragma once

#include <vector>

#include "modbus/map/map_binding.h"
#include "modbus/wire/poll_reply.h"
#include "shell/context.h"

namespace quorvant {

struct MapReadOptions {
  bool announce = true;  // "Press <Esc> to break receiving." before the first request
};

// A request that brought no values, with what came instead.
struct FailedRequest {
  PlannedRequest request;
  PollReply reply;
  bool said = false;  // its message is shown already, or it was not sent
};

struct MapReadResult {
  std::vector<bool> read;  // one flag a point of the map: its values came
  std::vector<FailedRequest> failures;
  int requests = 0;      // requests sent
  bool broken = false;   // Esc, or a TCP stream failed: the rest was not sent
  bool escaped = false;  // the user's Esc ended an exchange
  int64_t roundTripUs = 0;  // summed over the requests that were answered
};

// Reads the `chosen` points over connection `connection`, whose entries the
// caller has checked. Prints nothing but what the exchanges print (a TCP
// stream's failure); the caller says the failures. The points of a request
// that was sent and failed are marked unread in the binding, those that came
// are no longer.
MapReadResult ReadMapPoints(Context& ctx, int connection, MapBinding& binding,
                            const std::vector<int>& chosen, MapReadOptions options = {});

}  // namespace quorvant
