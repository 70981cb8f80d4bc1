// The stream link and the master's connections.
#include "modbus/link/tcp_link.h"

#include <algorithm>

namespace quorvant {

bool TcpLink::DataAvailable() {
  if (at_ < buffer_.size()) return true;
  buffer_.clear();
  at_ = 0;
  foundNothing_ = stream_.Receive(buffer_, kPiece) == 0;
  return !foundNothing_;
}

uint8_t TcpLink::ReadByte() {
  if (!DataAvailable()) return 0;
  return static_cast<uint8_t>(buffer_[at_++]);
}

bool TcpLink::WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) {
  // The receive loop looks just before it waits; a second look would cost a
  // system call an exchange for nothing.
  if (at_ < buffer_.size()) return true;
  if (!foundNothing_ && DataAvailable()) return true;
  if (stream_.Ended()) return false;
  constexpr size_t kMost = 4;  // the stream and the keys, as a rule
  WaitItem items[kMost] = {{&stream_, true, false}};
  const size_t count = 1 + std::min(also.size(), kMost - 1);
  std::copy_n(also.begin(), count - 1, items + 1);
  waiter_.Wait(std::span<WaitItem>(items, count), timeoutUs);
  return DataAvailable();
}

std::string EndpointName(const std::string& host, uint16_t port) {
  return host + ":" + std::to_string(port);
}

std::string EndpointName(const Endpoint& endpoint) {
  return EndpointName(endpoint.host, endpoint.port);
}

bool CompleteHandshake(Waiter& waiter, Clock& clock, TlsStream& stream, int64_t timeoutUs,
                       NetError& error) {
  const int64_t deadline = clock.MonotonicUs() + timeoutUs;
  while (!stream.Handshake()) {
    if (stream.Ended()) {
      error = stream.Error() == NetError::kNone ? NetError::kTlsFailed : stream.Error();
      return false;
    }
    const int64_t left = deadline - clock.MonotonicUs();
    if (left <= 0) {
      error = NetError::kTimedOut;
      return false;
    }
    WaitItem item{&stream, true, stream.Unsent() > 0};
    waiter.Wait(std::span<WaitItem>(&item, 1), left);
    if (item.writable) stream.Flush();
  }
  error = NetError::kNone;
  return true;
}

Stream* TcpConnections::Get(Network& net, Clock& clock, const Endpoint& key, int timeoutMs,
                            NetError& error, TlsContext* tls) {
  auto it = streams_.find(key);
  // A stream the peer has closed meanwhile (a device that drops idle
  // connections, a server restarted) is connected anew. The close is seen
  // only behind what arrived before it, which is left from earlier
  // exchanges and is dropped here (a bounded amount: a peer that sends
  // without end keeps its stream).
  if (it != streams_.end()) {
    std::string stale;
    for (int k = 0; k < kStaleReads && it->second->Receive(stale, kStalePiece) > 0; ++k)
      stale.clear();
    if (it->second->Ended()) {
      streams_.erase(it);
      it = streams_.end();
    }
  }
  if (it != streams_.end()) {
    error = NetError::kNone;
    return it->second.get();
  }
  std::unique_ptr<Stream> stream =
      net.Connect(key.host, key.port, ConnectOptions{.kind = key.kind, .timeoutMs = timeoutMs},
                  error);
  if (!stream) return nullptr;
  if (key.kind == StreamKind::kTls) {
    if (tls == nullptr) {
      error = NetError::kTlsSettings;
      return nullptr;
    }
    const std::string session = EndpointName(key);
    std::unique_ptr<TlsStream> secure = tls->Client(std::move(stream), key.host, session);
    if (!CompleteHandshake(net, clock, *secure, int64_t{timeoutMs} * 1000, error)) return nullptr;
    stream = std::move(secure);
  }
  // What a peer sends before it is asked is no reply either.
  std::string early;
  for (int k = 0; k < kStaleReads && stream->Receive(early, kStalePiece) > 0; ++k) early.clear();
  return (streams_[key] = std::move(stream)).get();
}

void TcpConnections::Close(const Endpoint& key) { streams_.erase(key); }

}  // namespace quorvant
