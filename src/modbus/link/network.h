// TCP streams and listeners as the Modbus links see them. The host's sockets
// implement them (hw/network_posix.cpp); tests use an in-memory double. Every
// operation returns at once or waits at most the time it is given.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "modbus/link/waiter.h"

namespace quorvant {

enum class NetError : uint8_t {
  kNone,
  kRefused,             // nobody listens there
  kUnreachable,         // no route to the host or network
  kTimedOut,            // the connect or the reply took too long
  kClosed,              // the peer closed the stream
  kUnknownHost,         // a host name that does not resolve
  kAddressInUse,        // a listener: the port is taken
  kAddressUnavailable,  // a listener: an address this machine does not have
  kFailed,              // anything else the host reports
  // A TLS stream's handshake or session failed:
  kTlsUnknownCa,        // the peer's certificate is not signed by our CA
  kTlsBadDate,          // the peer's certificate is expired or not yet valid
  kTlsNameMismatch,     // the server's certificate does not name the host
  kTlsNoClientCert,     // the server wants a client certificate we have not
  kPermissionDenied,    // the host refused the address or port to us (a port below 1024)
  kTlsNoCommonVersion,  // no TLS version or cipher both sides speak
  kTlsNotTls,           // the peer does not speak TLS
  kTlsCertRefused,      // the peer refused our certificate
  kTlsRevoked,          // the peer's certificate is on a revocation list
  kTlsCrlUnusable,      // no revocation list of the CA that may be used (expired, not the CA's)
  kTlsFailed,           // any other TLS failure
  kTlsSettings,         // the certificates could not be loaded (their message shown)
};

constexpr bool IsTlsError(NetError error) { return error >= NetError::kTlsUnknownCa; }

// How a stream is carried over the network: plain TCP, or Modbus/TCP
// Security's TLS over TCP (modbus/link/tls.h wraps a plain stream).
enum class StreamKind : uint8_t { kPlain, kTls };

struct ConnectOptions {
  StreamKind kind = StreamKind::kPlain;
  int timeoutMs = 0;  // for the connect
};

struct ListenOptions {
  StreamKind kind = StreamKind::kPlain;
};

// Where a stream goes and how it is carried: the key of a kept connection,
// so that two kinds of stream to one host and port are two connections.
struct Endpoint {
  StreamKind kind = StreamKind::kPlain;
  std::string host;
  uint16_t port = 0;
  auto operator<=>(const Endpoint&) const = default;
};

class Stream : public Waitable {
 public:
  // Hands the bytes over; what the host cannot take at once is kept and sent
  // by Flush. False when the stream is broken.
  virtual bool Send(std::string_view bytes) = 0;
  // Sends what Send kept, without waiting; false when the stream is broken.
  virtual bool Flush() = 0;
  // Bytes kept by Send that have not left yet.
  virtual size_t Unsent() const = 0;
  // Appends at most `max` received bytes to `into` without waiting; how many.
  virtual size_t Receive(std::string& into, size_t max) = 0;
  // True once the peer has closed the stream or it failed.
  virtual bool Ended() = 0;
  virtual NetError Error() const = 0;
  // The peer as "address:port", for messages and the traffic log.
  virtual std::string PeerName() const = 0;
};

class Listener : public Waitable {
 public:
  // A waiting client, or nothing.
  virtual std::unique_ptr<Stream> Accept() = 0;
  // Why the last Accept gave nothing though a client may be waiting: the
  // errno (EMFILE, ENFILE: no descriptor left), or 0.
  virtual int AcceptError() const { return 0; }
};

// The network is waited on with the program's one wait (waiter.h): its
// streams and listeners are sources among the keys, the broker and timers.
class Network : public Waiter {
 public:
  // A stream to `host` (an IPv4 address or a host name) at `port`, connected
  // within `timeoutMs`; nothing, with `error` set, otherwise.
  virtual std::unique_ptr<Stream> Connect(const std::string& host, uint16_t port,
                                          const ConnectOptions& options, NetError& error) = 0;
  // Listens on `address` (an IPv4 address; 0.0.0.0 for every interface).
  virtual std::unique_ptr<Listener> Listen(const std::string& address, uint16_t port,
                                           const ListenOptions& options, NetError& error) = 0;
};

}  // namespace quorvant
