// What a master's exchange runs on: one transport a route kind, behind one
// interface (the serial line with its kept port, serial_line.h; a stream of
// the connection pool, plain TCP or TLS, stream_transport.h). The exchange
// (exchange/client.h) has one loop for all of them; what is particular to
// a kind of route (opening the port or getting the stream, the quiet line
// before an RTU request, transaction ids, the pace of the reply, what an end
// of reception means and whether the link stays open) is its transport's.
// A new kind of route is a new transport here and its words in the
// commands, nothing in the exchange.
#pragma once

#include <cstdint>
#include <string>

#include "modbus/link/link.h"
#include "modbus/link/network.h"
#include "modbus/link/observer.h"
#include "modbus/link/receive.h"
#include "modbus/wire/codec.h"

namespace quorvant {

// What the user's settings make of one exchange.
struct ExchangeOptions {
  bool paced = false;              // classic timing on a serial line
  int64_t timeoutUs = 1'000'000;   // response timeout (fast serial timing, every stream)
  bool announce = true;            // the observer hears WaitBegins
};

// How the reply of one request is collected: the pace of the wait and the
// extent rule that tells when the reply is whole (none: the pace alone ends it).
struct ReplyWait {
  Pace& pace;
  ExtentRule extent = nullptr;
};

// How the transport's part of an exchange ended.
enum class LinkEnd {
  kReplied,       // a reply (maybe empty) was collected; the exchange reads it
  kPortRefused,   // the serial port could not be opened: nothing was sent
  kStreamFailed,  // the stream could not be had, or it ended (with a NetError)
  kTimedOut,      // no reply in time on a stream, which is closed then
  kMalformed,     // bytes no frame begins with: the stream is out of step and closed
  kCancelled,     // the user broke off before the request went out
};

class Transport : public Link {
 public:
  // The device name, or "host:port" of a stream: what messages name.
  virtual const std::string& Where() const = 0;
  // The same as the traffic log names it (frames inside TLS are marked).
  virtual const std::string& TrafficWhere() const { return Where(); }
  // Makes the link ready for one request: opens the port, or gets the stream
  // (a connect and a TLS handshake within the timeout). kReplied when it is
  // ready; kPortRefused or kStreamFailed (`error`) otherwise.
  virtual LinkEnd Open(const ExchangeOptions& options, NetError& error) = 0;
  // After the announcement, before the request: a serial line in fast timing
  // drops what is left and waits for the quiet line (kCancelled on Esc); a
  // TLS stream may have been refused already (kStreamFailed).
  virtual LinkEnd Prepare(const Codec& codec, const ExchangeOptions& options,
                          ExchangeObserver& observer, NetError& error) = 0;
  // The transaction id of the next request (0 where the codec numbers none).
  virtual uint16_t NextTransaction(const Codec&) { return 0; }
  // The wait for the reply of a request of `requestBytes` bytes that went out
  // just now, its response time running to `deadlineUs` of the clock.
  virtual ReplyWait WaitForReply(const Codec& codec, const ExchangeOptions& options,
                                 size_t requestBytes, int64_t deadlineUs) = 0;
  // After the reply: what the end of reception means, and the link kept
  // open or closed by it.
  virtual LinkEnd Finish(ReceiveEnd end, NetError& error) = 0;
};

}  // namespace quorvant
