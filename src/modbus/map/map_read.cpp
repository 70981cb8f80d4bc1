// The exchanges of a map read.
#include "modbus/map/map_read.h"

#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_state.h"

namespace quorvant {

namespace {

// Turns the chosen map points into planned requests, sends them one at a time from a queue and
// sorts each outcome into stored values, a split or a recorded failure. Values go to the shared
// registers and set the read flags of their points. A merged request refused with exception 2 is
// replanned, and the new requests enter the same queue. An Esc or a lost connection ends the loop,
// with the unsent requests listed as failures.
constexpr uint8_t kIllegalDataAddress = 2;

// The points of a request left without a value, and why.
void MarkUnread(MapBinding& binding, const PlannedRequest& r, const PollReply& reply) {
  PollReply why;  // without the values
  why.kind = reply.kind;
  why.exceptionCode = reply.exceptionCode;
  for (int i : r.points) binding.unread[i] = why;
}

}  // namespace

MapReadResult ReadMapPoints(Context& ctx, int connection, MapBinding& binding,
                            const std::vector<int>& chosen, MapReadOptions options) {
  MapReadResult result;
  result.read.assign(binding.points.size(), false);
  binding.unread.resize(binding.points.size());
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  const int protocol = con.protocol, device = con.device;
  const int32_t uid = ctx.modbus.tables.protocols[protocol].uid;
  const std::optional<Route> route = RouteOf(ctx.modbus.tables, protocol, device);
  binding.splits.Expire(ctx.clock.MonotonicMs());
  ReadPlan plan(binding.points,
                PlanRequests(binding.points, chosen, binding.limits, binding.splits));
  while (!plan.Done()) {
    const PlannedRequest r = plan.Next();
    const ModbusFunction function = kReadFunctions[r.table];
    const ModbusRequest request{static_cast<uint8_t>(uid & 0xFF), function,
                                static_cast<uint16_t>(r.address), static_cast<uint16_t>(r.count)};
    // A silent slave is said with the failure, as on a serial line.
    const RunOptions exchangeOptions{.announce = options.announce && result.requests == 0,
                                     .reportTimeout = false};
    Exchange done =
        ExchangeOnEntries(ctx, protocol, device, BuildRequestMessage(request, ctx.registers),
                          exchangeOptions);
    ++result.requests;
    SayOutcome(ctx, done, exchangeOptions);
    PollReply reply;
    if (done.outcome == Exchange::kReplied && route)
      reply = ClassifyReply(route->framing, done.message, uid, function, r.count);
    else if (done.outcome == Exchange::kNotAFrame)
      reply.kind = PollReply::kMalformed;
    const int64_t nowMs = ctx.clock.MonotonicMs();
    const bool hole =
        reply.kind == PollReply::kException && reply.exceptionCode == kIllegalDataAddress;
    if (reply.kind == PollReply::kValues) {
      plan.Answered(binding.splits, nowMs);
      StoreReplyValues(ctx.registers, function, r.address, reply.values);
      result.roundTripUs += done.roundTripUs;
      for (int i : r.points) {
        result.read[i] = true;
        binding.unread[i].reset();
      }
    } else if (plan.Refused(hole, binding.splits, nowMs)) {
      // A hole: the halves are sent next.
    } else {
      // SayOutcome has said why a stream or a port failed.
      const bool said =
          done.outcome == Exchange::kStreamFailed || done.outcome == Exchange::kPortRefused;
      MarkUnread(binding, r, reply);
      result.failures.push_back({r, reply, said});
    }
    const bool lost = done.outcome == Exchange::kStreamFailed ||
                      done.outcome == Exchange::kTimedOut ||
                      done.outcome == Exchange::kPortRefused;
    result.escaped = result.escaped || done.escaped;
    if (done.escaped || lost) {
      // Every further request would fail the same way, each after a timeout.
      result.broken = !plan.Done();
      // Their points are not read either, for the same reason.
      for (PlannedRequest& rest : plan.TakeRest()) {
        MarkUnread(binding, rest, reply);
        result.failures.push_back({std::move(rest), {}, true});
      }
      break;
    }
  }
  return result;
}

}  // namespace quorvant
