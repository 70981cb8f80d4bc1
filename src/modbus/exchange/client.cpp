// The exchange of the Modbus master, one loop for every transport, and the
// transactions of the transfer commands and the gateway.
#include "modbus/exchange/client.h"

#include <algorithm>

namespace quorvant {

namespace {

// Only failures have an outcome of their own. A cancelled link falls through to kReplied, and the
// caller tells it by `escaped` and the empty message.
Exchange::Outcome OutcomeOf(LinkEnd end) {
  switch (end) {
    case LinkEnd::kPortRefused:
      return Exchange::kPortRefused;
    case LinkEnd::kStreamFailed:
      return Exchange::kStreamFailed;
    case LinkEnd::kTimedOut:
      return Exchange::kTimedOut;
    case LinkEnd::kMalformed:
      return Exchange::kMalformed;
    case LinkEnd::kReplied:
    case LinkEnd::kCancelled:
      break;
  }
  return Exchange::kReplied;
}

}  // namespace

Exchange RunExchange(ExchangeEnv& env, std::span<const uint8_t> message) {
  Exchange result;
  result.framing = env.codec.framing;
  // The unit id and function code, `message[0]` and `message[1]`, are read further down to match
  // the reply.
  if (message.size() < 2) {
    result.outcome = Exchange::kNoRoute;
    return result;
  }
  Transport& transport = env.transport;
  ExchangeObserver& observer = env.observer;
  const Codec& codec = env.codec;
  // Set before opening, so that a refused port can still be named.
  result.where = transport.Where();
  const int64_t start = env.clock.MonotonicUs();
  LinkEnd link = transport.Open(env.options, result.netError);
  if (link != LinkEnd::kReplied) {
    result.outcome = OutcomeOf(link);
    return result;
  }
  if (env.options.announce) observer.WaitBegins();
  link = transport.Prepare(codec, env.options, observer, result.netError);
  if (link == LinkEnd::kStreamFailed) {
    result.outcome = Exchange::kStreamFailed;
    return result;
  }
  // Esc while the line goes quiet ends the exchange before anything is sent.
  ReceiveEnd end = ReceiveEnd::kEsc;
  std::string reply;
  // `end` keeps its initial kEsc on this path, so `Finish` and `escaped` see a break by the user,
  // with an empty reply.
  if (link == LinkEnd::kCancelled) {
    observer.ReceiveEnded();
  } else {
    const uint16_t transaction = transport.NextTransaction(codec);
    const std::string frame = codec.frame(message, transaction);
    const TrafficTag sent{transport.TrafficWhere(), codec.framing, FrameRole::kRequest};
    if (transport.TransmitterReady()) {
      observer.Sending(frame, sent);
      transport.Send(frame);
      observer.Sent(frame, sent);
    } else {
      observer.NotSent();
    }
    const TrafficTag received{transport.TrafficWhere(), codec.framing, FrameRole::kReply};
    // Fixed once before the loop, so replies that are set aside do not extend the time allowed.
    const int64_t deadline = env.clock.MonotonicUs() + env.options.timeoutUs;
    for (;;) {
      ReplyWait wait = transport.WaitForReply(codec, env.options, frame.size(), deadline);
      end = ReceiveFrame(transport, wait.pace, wait.extent, codec.replyCap, reply, observer);
      observer.ReceiveEnded();
      if (!reply.empty()) observer.Received(reply, received);
      // Goes round again only for a complete frame that answers another transaction; an incomplete
      // end leaves at once.
      if (end != ReceiveEnd::kComplete ||
          codec.answers(reply, transaction, message[0], message[1]))
        break;
    }
  }
  result.escaped = end == ReceiveEnd::kEsc;
  link = transport.Finish(end, result.netError);
  if (link != LinkEnd::kReplied) {
    result.outcome = OutcomeOf(link);
    return result;
  }
  // `start` was taken before `Open`, so the time includes opening the route and waiting for a
  // quiet line.
  result.roundTripUs = env.clock.MonotonicUs() - start;
  auto replyMessage = codec.unframe(reply);
  if (!replyMessage) {
    result.outcome = Exchange::kNotAFrame;
    return result;
  }
  result.message = std::move(*replyMessage);
  return result;
}

Transaction RunTransaction(ExchangeEnv& env, const TransactionRequest& asked,
                           RegisterBuffer& registers) {
  Transaction t;
  // The early return below then reports that nothing was sent.
  t.last.outcome = Exchange::kNoRoute;
  ModbusRequest request = asked.request;
  // Only the low byte fits the frame, while the reply is judged against the whole `uid`: 258 is
  // sent as unit 2, but the judgement still gets 258.
  request.slave = static_cast<uint8_t>(asked.uid & 0xFF);
  // One request for the range, or one a cell for the single writes.
  int requests = 1;
  if (asked.cells) {
    const int address = request.address;
    int count = request.count;
    if (!RegisterBuffer::ValidAddress(address) || count < 1) return t;
    // From cell 9990 a count of 20 becomes min(20, 9999 - 9990 + 1) = 10.
    count = std::min(count, kLastAddress - address + 1);
    if (IsSingleWrite(request.function)) requests = count;
    // Single writes carry one cell each, so the count moves into `requests`; 3 cells give three
    // requests with a count of 1.
    request.count = static_cast<uint16_t>(requests == 1 ? count : 1);
  }
  // `env` belongs to the caller and the loop changes its announce flag, so the value is kept here
  // and put back after the loop, which is left only by `break` or by its end.
  const bool announce = env.options.announce;
  const uint16_t first = request.address;
  for (int k = 0; k < requests; ++k) {
    request.address = static_cast<uint16_t>(first + k);
    env.options.announce = announce && k == 0;
    t.last = RunExchange(env, BuildRequestMessage(request, registers));
    // Without this, a later request that fails on the link would leave the verdict of the one
    // before it beside its own outcome.
    t.reply.reset();
    if (t.last.outcome != Exchange::kReplied) break;
    t.reply = ParseReply(JudgeReply(t.last.framing, t.last.message, ChecksumPolicy::kIgnore,
                                    asked.uid, request.function),
                         request.function, request.count);
    // Stored before the check below ends the loop, because values are not an acknowledgement; a
    // read is a single request, so nothing is cut short.
    if (t.reply->kind == ReplyVerdict::kValues)
      StoreReplyValues(registers, request.function, request.address, t.reply->values);
    // Esc stops the remaining cells even if this one was acknowledged.
    if (t.reply->kind != ReplyVerdict::kAcknowledged || t.last.escaped) break;
  }
  env.options.announce = announce;
  return t;
}

}  // namespace quorvant
