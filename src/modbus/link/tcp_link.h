// Modbus over TCP streams: the link over one stream, and the master's open
// connections, one per endpoint, kept from one transfer to the next.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "modbus/link/link.h"
#include "modbus/link/network.h"
#include "modbus/link/tls.h"
#include "shell/clock.h"

namespace quorvant {

// A link over a connected stream. Received bytes are taken from the stream a
// bounded piece at a time, only when the last piece has been read, so a peer
// that sends without end never grows memory. It waits with `waiter`.
class TcpLink : public Link {
 public:
  TcpLink(Stream& stream, Waiter& waiter) : stream_(stream), waiter_(waiter) {}
  bool TransmitterReady() override { return !stream_.Ended(); }
  void Send(std::string_view frame) override { stream_.Send(frame); }
  bool DataAvailable() override;
  uint8_t ReadByte() override;
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override;
  bool Ended() override { return stream_.Ended() && at_ >= buffer_.size(); }

 private:
  static constexpr size_t kPiece = 4096;
  Stream& stream_;
  Waiter& waiter_;
  std::string buffer_;
  size_t at_ = 0;
  // The last look at the stream found nothing: a wait need not look again
  // before it polls (the poll reports what has come since).
  bool foundNothing_ = false;
};

// "host:port" of an endpoint, as messages show it.
std::string EndpointName(const std::string& host, uint16_t port);
std::string EndpointName(const Endpoint& endpoint);

// Steps the handshake of `stream` until it is done, it fails or `timeoutUs`
// passes (kTimedOut); true when done.
bool CompleteHandshake(Waiter& waiter, Clock& clock, TlsStream& stream, int64_t timeoutUs,
                       NetError& error);

// The master's network connections, one per endpoint (host, port and the
// kind of stream): opened at first use, kept open between transfers, closed
// on an error, when the tables change and at the end of the program.
class TcpConnections {
 public:
  // The open stream to the endpoint, connecting within `timeoutMs` when there
  // is none; nothing, with `error`, when it cannot be had. A TLS endpoint's
  // stream is made with `tls` over a plain one, its handshake done within
  // another `timeoutMs`. What has arrived on a new stream unasked is dropped,
  // a bounded amount, so a peer that sends without end cannot hold the caller.
  Stream* Get(Network& net, Clock& clock, const Endpoint& endpoint, int timeoutMs,
              NetError& error, TlsContext* tls = nullptr);
  void Close(const Endpoint& endpoint);
  void CloseAll() { streams_.clear(); }
  size_t Open() const { return streams_.size(); }
  // Transaction ids count up over every request, wrapping at 65535.
  uint16_t NextTransactionId() { return ++transactionId_; }

 private:
  static constexpr int kStaleReads = 16;
  static constexpr size_t kStalePiece = 4096;
  std::map<Endpoint, std::unique_ptr<Stream>> streams_;
  uint16_t transactionId_ = 0;
};

}  // namespace quorvant
