// The exchange of the Modbus master, shared by RTU, ASCII and TCP framing,
// over a serial line or a TCP stream.
#include "modbus/exchange/client.h"

#include <algorithm>

#include "modbus/link/connection_checks.h"
#include "modbus/link/device_port.h"
#include "modbus/link/receive.h"
#include "modbus/link/tcp_link.h"
#include "modbus/link/tls_setup.h"
#include "modbus/wire/line_timing.h"
#include "shell/report.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

int64_t TimeoutUs(const Context& ctx) { return int64_t{ctx.settings.timeoutMs} * 1000; }

// The message of the exception code (err29 .. err32 for 1..4, then 5, 6,
// 8, 10 and 11; codes without a name print nothing) or of a malformed reply.
void SayReply(Context& ctx, const ParsedReply& parsed) {
  switch (parsed.kind) {
    case ParsedReply::kException:
      if (std::optional<MessageId> message = ExceptionMessage(parsed.exceptionCode))
        Say(ctx, *message);
      break;
    case ParsedReply::kMalformed:
      Say(ctx, kErr28);
      break;
    case ParsedReply::kValues:
    case ParsedReply::kAcknowledged:
    case ParsedReply::kUnrelated:
      break;
  }
}

// Fast timing, before a request goes out: what is left of an earlier exchange
// would be read as this reply, and an RTU request waits for 3.5 quiet
// characters. False on Esc.
// The quiet time counts from `quietSinceUs`, when the port began to listen,
// unless something has arrived since.
bool ClearLineForRequest(Context& ctx, Link& link, const Codec& codec, const DeviceEntry& device,
                         int64_t quietSinceUs) {
  if (link.DataAvailable()) quietSinceUs = ctx.clock.MonotonicUs();
  DropReceived(link);
  if (!codec.timedByLine) return true;
  return WaitForQuietLine(ctx, link, codec.lineGapUs(device.baudRateIndex), TimeoutUs(ctx),
                          quietSinceUs);
}

ReceiveEnd ReceiveSerialReply(Context& ctx, Link& link, const Codec& codec,
                              const DeviceEntry& device, size_t requestBytes, std::string& reply) {
  if (!FastTiming(ctx)) {
    PolledReplyPace pace(ctx.clock);
    return ReceiveFrame(ctx, link, pace, nullptr, codec.replyCap, reply);
  }
  // The timeout runs from the end of the request on the wire.
  const int64_t onWire = static_cast<int64_t>(requestBytes) * CharacterUs(device.baudRateIndex);
  EventPace pace(ctx.clock, TimeoutUs(ctx) + onWire, codec.lineGapUs(device.baudRateIndex),
                 codec.timedByLine ? codec.replyExtent : nullptr);
  return ReceiveFrame(ctx, link, pace, codec.replyExtent, codec.replyCap, reply);
}

// Sends the request frame on the link with its echo, or err27.
void SendRequest(Context& ctx, Link& link, std::string_view frame, std::string_view where,
                 Framing framing) {
  if (TransmitterReadyOrReport(ctx, link))
    SendOnLink(ctx, link, frame, {where, framing, FrameRole::kRequest});
}

// Why a stream ended: a TLS stream tells (an alert after the handshake).
NetError EndedError(const Stream& stream) {
  return IsTlsError(stream.Error()) ? stream.Error() : NetError::kClosed;
}

// The request over a TCP stream. Modbus TCP replies that answer another
// transaction, unit or function are set aside and the wait goes on.
// kStreamFailed, with `error`, when the stream could not be had or the peer
// closed it; kTimedOut when no reply came in time; the stream is closed then.
Exchange::Outcome StreamExchange(Context& ctx, const Route& route,
                                 std::span<const uint8_t> message, ExchangeOptions options,
                                 std::string& reply, bool& escaped, NetError& error) {
  const std::string name = EndpointName(route.endpoint);
  // The traffic log marks the frames that went inside TLS.
  const bool tls = route.endpoint.kind == StreamKind::kTls;
  const std::string where = tls ? "tls " + name : name;
  error = NetError::kNone;
  TlsContext* secure = nullptr;
  if (tls && (secure = ClientTlsOrReport(ctx)) == nullptr) {
    error = NetError::kTlsSettings;
    return Exchange::kStreamFailed;
  }
  Stream* stream =
      ctx.tcp.Get(ctx.net, ctx.clock, route.endpoint, ctx.settings.timeoutMs, error, secure);
  if (stream == nullptr) return Exchange::kStreamFailed;
  TcpLink link(*stream);
  if (options.announce) Say(ctx, kMsg31);
  // Bytes of an exchange that ended early (Esc) were dropped by Get.
  // A TLS peer may have refused us already (an alert behind the handshake).
  if (tls && stream->Ended()) {
    error = EndedError(*stream);
    ctx.tcp.Close(route.endpoint);
    return Exchange::kStreamFailed;
  }
  const Codec& codec = CodecOf(route.framing);
  const uint16_t transaction = codec.numbered ? ctx.tcp.NextTransactionId() : 0;
  SendRequest(ctx, link, codec.frame(message, transaction), where, route.framing);
  const int64_t gap = codec.streamGapUs;
  const int64_t deadline = ctx.clock.MonotonicUs() + TimeoutUs(ctx);
  ReceiveEnd end;
  for (;;) {
    EventPace pace(ctx.clock, std::max<int64_t>(0, deadline - ctx.clock.MonotonicUs()), gap);
    end = ReceiveFrame(ctx, link, pace, codec.replyExtent, codec.replyCap, reply);
    if (EchoShown(ctx)) ctx.console.NewLine();
    if (!reply.empty())
      ctx.traffic.Record(Traffic::kReceived, where, route.framing, FrameRole::kReply, reply);
    if (end != ReceiveEnd::kComplete || codec.answers(reply, transaction, message[0], message[1]))
      break;
  }
  escaped = end == ReceiveEnd::kEsc;
  Exchange::Outcome outcome = Exchange::kReplied;
  switch (end) {
    case ReceiveEnd::kTimeout:
      outcome = Exchange::kTimedOut;
      break;
    case ReceiveEnd::kEnded:
      error = EndedError(*stream);
      outcome = Exchange::kStreamFailed;
      break;
    case ReceiveEnd::kInvalid:
      // A length no frame can have: the stream is out of step for good.
      reply.clear();
      outcome = Exchange::kMalformed;
      break;
    default:
      return Exchange::kReplied;
  }
  ctx.tcp.Close(route.endpoint);
  return outcome;
}

}  // namespace

std::optional<ReceiveEnd> ExchangeFrame(Context& ctx, Framing framing, const DeviceEntry& device,
                                        std::string_view frame, std::string& reply,
                                        bool announce) {
  reply.clear();
  int64_t quietSinceUs = 0;
  if (!UseDevicePort(ctx, device, quietSinceUs)) return std::nullopt;
  const bool fast = FastTiming(ctx);
  SerialLink link(ctx.serial, !fast);
  if (announce) Say(ctx, kMsg31);
  // Esc while the line goes quiet ends the exchange before anything is sent.
  ReceiveEnd end = ReceiveEnd::kEsc;
  const Codec& codec = CodecOf(framing);
  if (!fast || ClearLineForRequest(ctx, link, codec, device, quietSinceUs)) {
    const std::string where = device.deviceName.Str();
    SendRequest(ctx, link, frame, where, framing);
    end = ReceiveSerialReply(ctx, link, codec, device, frame.size(), reply);
    if (!reply.empty())
      ctx.traffic.Record(Traffic::kReceived, where, framing, FrameRole::kReply, reply);
  }
  if (EchoShown(ctx)) ctx.console.NewLine();
  // A line that answered stays open for the next exchange; after a timeout,
  // Esc or a broken reply the port is given up, as classic timing does.
  DoneWithDevicePort(ctx, end == ReceiveEnd::kComplete || end == ReceiveEnd::kQuiet);
  return end;
}

void SayOutcome(Context& ctx, const Exchange& done, const ExchangeOptions& options) {
  switch (done.outcome) {
    case Exchange::kPortRefused:
      return Say(ctx, kErr18, done.where);
    case Exchange::kStreamFailed:
      return SayNetError(ctx, done.netError, done.where);
    case Exchange::kTimedOut:
      if (options.reportTimeout) Say(ctx, kTcp05, done.where);
      return;
    default:
      return;
  }
}

void SayNetError(Context& ctx, NetError error, const std::string& endpoint) {
  switch (error) {
    case NetError::kRefused:
      return Say(ctx, kTcp01, endpoint);
    case NetError::kUnreachable:
      return Say(ctx, kTcp02, endpoint);
    case NetError::kTimedOut:
      return Say(ctx, kTcp03, endpoint);
    case NetError::kClosed:
      return Say(ctx, kTcp04, endpoint);
    case NetError::kUnknownHost:
      return Say(ctx, kTcp06, endpoint);
    case NetError::kAddressInUse:
      return Say(ctx, kTcp08, endpoint);
    case NetError::kAddressUnavailable:
      return Say(ctx, kTcp09, endpoint);
    case NetError::kTlsSettings:
      return;  // the certificates' own message has been shown
    case NetError::kTlsUnknownCa:
      return Say(ctx, kTls01, endpoint);
    case NetError::kTlsBadDate:
      return Say(ctx, kTls02, endpoint);
    case NetError::kTlsNameMismatch:
      return Say(ctx, kTls03, endpoint);
    case NetError::kTlsNoClientCert:
      return Say(ctx, kTls04, endpoint);
    case NetError::kTlsNoCommonVersion:
      return Say(ctx, kTls05, endpoint);
    case NetError::kTlsNotTls:
      return Say(ctx, kTls06, endpoint);
    case NetError::kTlsCertRefused:
      return Say(ctx, kTls07, endpoint);
    case NetError::kTlsFailed:
      return Say(ctx, kTls08, endpoint);
    case NetError::kNone:
    case NetError::kFailed:
      break;
  }
  Say(ctx, kTcp07, endpoint);
}

Exchange ExchangeOnRoute(Context& ctx, const Route& route, const DeviceEntry& device,
                         std::span<const uint8_t> message, ExchangeOptions options) {
  Exchange result;
  result.framing = route.framing;
  if (message.size() < 2) {
    result.outcome = Exchange::kNoRoute;
    return result;
  }
  std::string reply;
  const int64_t start = ctx.clock.MonotonicUs();
  if (route.transport == Transport::kStream) {
    result.where = EndpointName(route.endpoint);
    result.outcome =
        StreamExchange(ctx, route, message, options, reply, result.escaped, result.netError);
    if (result.outcome != Exchange::kReplied) return result;
  } else {
    result.where = device.deviceName.Str();
    std::string frame = CodecOf(route.framing).frame(message, 0);
    std::optional<ReceiveEnd> end =
        ExchangeFrame(ctx, route.framing, device, frame, reply, options.announce);
    if (!end) {
      result.outcome = Exchange::kPortRefused;
      return result;
    }
    result.escaped = *end == ReceiveEnd::kEsc;
  }
  result.roundTripUs = ctx.clock.MonotonicUs() - start;
  auto replyMessage = CodecOf(route.framing).unframe(reply);
  if (!replyMessage) {
    result.outcome = Exchange::kNotAFrame;
    return result;
  }
  result.message = std::move(*replyMessage);
  return result;
}

Exchange ExchangeMessage(Context& ctx, int protocol, int device,
                         std::span<const uint8_t> message, ExchangeOptions options) {
  std::optional<Route> route = RouteOf(ctx, protocol, device);
  if (!route) {
    Exchange result;
    result.outcome = Exchange::kNoRoute;
    return result;
  }
  return ExchangeOnRoute(ctx, *route, ctx.tables.devices[device], message, options);
}

Transaction RunTransaction(Context& ctx, ModbusFunction function, int protocol, int device,
                           int address, int count) {
  Transaction t;
  t.last.outcome = Exchange::kNoRoute;
  if (protocol < 0 || protocol >= kTableSize) return t;
  if (!RegisterBuffer::ValidAddress(address) || count < 1) return t;
  count = std::min(count, kLastAddress - address + 1);
  // One request for the range, or one a cell for the single writes.
  const int requests = IsSingleWrite(function) ? count : 1;
  for (int k = 0; k < requests; ++k) {
    ModbusRequest request{0, function, static_cast<uint16_t>(address + k),
                          static_cast<uint16_t>(requests == 1 ? count : 1)};
    Transaction one = RunRequest(ctx, request, protocol, device, k == 0);
    t.last = one.last;
    t.options = one.options;
    t.reply = one.reply;
    if (!t.reply || t.reply->kind != ParsedReply::kAcknowledged || t.last.escaped) return t;
  }
  return t;
}

Transaction RunRequest(Context& ctx, ModbusRequest request, int protocol, int device,
                       bool announce) {
  Transaction t;
  t.last.outcome = Exchange::kNoRoute;
  if (protocol < 0 || protocol >= kTableSize) return t;
  const ProtocolEntry& pro = ctx.tables.protocols[protocol];
  request.slave = static_cast<uint8_t>(pro.uid & 0xFF);
  t.options.announce = announce;
  t.last = ExchangeMessage(ctx, protocol, device, BuildRequestMessage(request, ctx.registers),
                           t.options);
  if (t.last.outcome != Exchange::kReplied) return t;
  t.reply = ParseReply(
      JudgeReply(t.last.framing, t.last.message, ChecksumPolicy::kIgnore, pro.uid,
                 request.function),
      request.function, request.count);
  if (t.reply->kind == ParsedReply::kValues)
    StoreReplyValues(ctx.registers, request.function, request.address, t.reply->values);
  return t;
}

bool SayTransaction(Context& ctx, const Transaction& done) {
  SayOutcome(ctx, done.last, done.options);
  if (done.last.outcome == Exchange::kStreamFailed || done.last.outcome == Exchange::kTimedOut)
    return false;
  // A reply that cannot be a frame is malformed, whatever carried it.
  if (done.last.outcome == Exchange::kMalformed) Say(ctx, kErr28);
  if (done.reply) SayReply(ctx, *done.reply);
  return true;
}

bool ModbusTransaction(Context& ctx, ModbusFunction function, int protocol, int device,
                       int address, int count) {
  return SayTransaction(ctx, RunTransaction(ctx, function, protocol, device, address, count));
}

std::optional<ParsedReply::Kind> RequestTransaction(Context& ctx, ModbusRequest request,
                                                    int protocol, int device, bool announce) {
  if (protocol < 0 || protocol >= kTableSize) return ParsedReply::kMalformed;
  const Transaction done = RunRequest(ctx, request, protocol, device, announce);
  if (!SayTransaction(ctx, done)) return std::nullopt;
  if (!done.reply) return ParsedReply::kMalformed;
  // A reply that Esc cut short acknowledges nothing.
  if (done.last.escaped && done.reply->kind == ParsedReply::kAcknowledged)
    return ParsedReply::kMalformed;
  return done.reply->kind;
}

std::optional<MessageId> ExceptionMessage(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4:
      return static_cast<MessageId>(kErr29 + code - 1);
    case 5: return kExc05;
    case 6: return kExc06;
    case 8: return kExc08;
    case 10: return kExc10;
    case 11: return kExc11;
    default: return std::nullopt;
  }
}

std::optional<MessageId> ExceptionName(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      return static_cast<MessageId>(kExn01 + code - 1);
    case 8: return kExn08;
    case 10: return kExn10;
    case 11: return kExn11;
    default: return std::nullopt;
  }
}

}  // namespace quorvant
