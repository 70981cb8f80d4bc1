// What an exchange tells whoever runs it, master or slave: the start of a
// wait, the frames sent and received (for the echo and the traffic log),
// each received byte, a transmitter that refused, and whether the user broke
// off. The exchanges never print; the commands' observer (commands/echo.h)
// echoes, logs and watches the keys, a collector's may do nothing at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modbus/link/waiter.h"
#include "modbus/wire/codec.h"

namespace quorvant {

// Where a frame went or came from, as the traffic log names and reads it.
struct TrafficTag {
  std::string_view where;
  Framing framing = Framing::kRtu;
  FrameRole role = FrameRole::kRaw;
};

// Why a TLS listener turned a peer away.
enum class PeerRefusal : uint8_t {
  kNoCertificate,  // it showed none
  kUnknownCa,      // its certificate is not signed by the CA
  kBadDate,        // its certificate is expired or not yet valid
  kRevoked,        // its certificate is on a revocation list
  kNoRevocationList,  // no usable revocation list of its CA
  kNotTls,         // it does not speak TLS
  kTimedOut,       // its handshake outlasted the timeout
  kHandshake,      // any other failed handshake
  kCrowded,        // pushed out for a newcomer, or no place left among the served clients
  kRole,           // its role may not use the function it asked for
};

// A peer a TLS listener turned away: where it is ("tls 10.0.0.1:50000"),
// why, and for kRole the function and the role of its certificate.
struct RefusedPeer {
  std::string where;
  PeerRefusal reason = PeerRefusal::kHandshake;
  uint8_t function = 0;
  std::optional<std::string> role;
};

class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  // A master's request is about to go out and its reply to be waited for.
  virtual void WaitBegins() {}
  // Before the frame is handed to the link (the traffic log: once the peer
  // has the frame, a kill can no longer cost its line), and after (the echo).
  virtual void Sending(std::string_view /*frame*/, const TrafficTag&) {}
  virtual void Sent(std::string_view /*frame*/, const TrafficTag&) {}
  // The link's transmitter could not take the frame: nothing was sent.
  virtual void NotSent() {}
  // Each byte as it arrives, then the end of what arrived (a line end).
  virtual void ReceivedByte(uint8_t) {}
  virtual void ReceiveEnded() {}
  // A whole frame received.
  virtual void Received(std::string_view /*frame*/, const TrafficTag&) {}
  // A listener could not take a waiting client (`error`: EMFILE, ENFILE);
  // told once until a client is taken again.
  virtual void AcceptFailed(int /*error*/) {}
  // A TLS listener turned a peer away.
  virtual void PeerRefused(const RefusedPeer&) {}
  // True once the user broke off (Esc, a stop request): every wait ends.
  virtual bool Cancelled() { return false; }
  // What Cancelled watches, for the waits to wake on it (the keys); nothing
  // when it cannot be waited on.
  virtual Waitable* CancelSource() { return nullptr; }
};

}  // namespace quorvant
