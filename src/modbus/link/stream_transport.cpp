// The stream transport of the master.
#include "modbus/link/stream_transport.h"

#include <algorithm>

namespace quorvant {

namespace {

// Why a stream ended: a TLS stream tells (an alert after the handshake).
NetError EndedError(const Stream& stream) {
  return IsTlsError(stream.Error()) ? stream.Error() : NetError::kClosed;
}

}  // namespace

StreamTransport::StreamTransport(Network& net, Clock& clock, TcpConnections& pool,
                                 const Endpoint& endpoint, TlsContext* tls)
    : net_(net),
      clock_(clock),
      pool_(pool),
      endpoint_(endpoint),
      tls_(tls),
      where_(EndpointName(endpoint)),
      trafficWhere_(endpoint.kind == StreamKind::kTls ? "tls " + where_ : where_) {}

LinkEnd StreamTransport::Open(const ExchangeOptions& options, NetError& error) {
  // Without its certificates a TLS endpoint is not even connected to.
  if (endpoint_.kind == StreamKind::kTls && tls_ == nullptr) {
    error = NetError::kTlsSettings;
    return LinkEnd::kStreamFailed;
  }
  const int timeoutMs = static_cast<int>(options.timeoutUs / 1000);
  stream_ = pool_.Get(net_, clock_, endpoint_, timeoutMs, error, tls_);
  if (stream_ == nullptr) return LinkEnd::kStreamFailed;
  // Bytes of an exchange that ended early (Esc) were dropped by Get.
  link_.emplace(*stream_, net_);
  return LinkEnd::kReplied;
}

LinkEnd StreamTransport::Prepare(const Codec&, const ExchangeOptions&, ExchangeObserver&,
                                 NetError& error) {
  // A TLS peer may have refused us already (an alert behind the handshake).
  if (endpoint_.kind == StreamKind::kTls && stream_->Ended()) {
    error = EndedError(*stream_);
    pool_.Close(endpoint_);
    return LinkEnd::kStreamFailed;
  }
  return LinkEnd::kReplied;
}

ReplyWait StreamTransport::WaitForReply(const Codec& codec, const ExchangeOptions&, size_t,
                                        int64_t deadlineUs) {
  // Replies that answer another transaction, unit or function are set aside
  // and the wait goes on for the time that is left.
  pace_.emplace(clock_, std::max<int64_t>(0, deadlineUs - clock_.MonotonicUs()),
                codec.streamGapUs);
  return {*pace_, codec.replyExtent};
}

LinkEnd StreamTransport::Finish(ReceiveEnd end, NetError& error) {
  LinkEnd result;
  switch (end) {
    case ReceiveEnd::kTimeout:
      result = LinkEnd::kTimedOut;
      break;
    case ReceiveEnd::kEnded:
      error = EndedError(*stream_);
      result = LinkEnd::kStreamFailed;
      break;
    case ReceiveEnd::kInvalid:
      // A length no frame can have: the stream is out of step for good.
      result = LinkEnd::kMalformed;
      break;
    default:
      return LinkEnd::kReplied;
  }
  link_.reset();
  stream_ = nullptr;
  pool_.Close(endpoint_);
  return result;
}

}  // namespace quorvant
