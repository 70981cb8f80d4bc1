// The Modbus master exchange: open the link, send one request, collect the
// reply, then parse the reply and store it. A serial line is opened and closed
// around each exchange; a TCP stream stays open for the next one. RTU, ASCII
// and TCP share the loop and differ only in their framing functions; the
// timing mode chooses the pace of a serial line (10 ms passes, or the pace of
// the line); a TCP stream is never paced.
#pragma once

#include <string>
#include <string_view>

#include "modbus/link/send.h"
#include "modbus/link/receive.h"
#include "modbus/link/route.h"
#include "modbus/wire/frames.h"
#include "shell/context.h"

namespace quorvant {


// One of the transfer exchanges with the slave of protocol entry `protocol`
// over device entry `device` (both 0..7; the caller has checked that they are
// set). `address` is the start address sent and the first local cell; a
// request reaching past the last cell is cut at it, an address outside
// 1..9999 or a count below 1 sends nothing. The single writes (5, 6) send one
// request a cell, announced once, and stop at the first that is not
// acknowledged (its message shown), so a refused write shows one message as
// a write of 15 or 16 does. The outcome of the exchange is only printed;
// false only when a TCP stream could not be had, timed out or was closed
// (its message shown), which fails the command.
bool ModbusTransaction(Context& ctx, ModbusFunction function, int protocol, int device,
                       int address, int count);

// The text of a network failure, with the endpoint: "Connection refused: H:P".
void SayNetError(Context& ctx, NetError error, const std::string& endpoint);

// Open, write `frame` (with echo), receive, close; how the reception ended
// (kEsc also when Esc came before anything was sent). Nothing when the port
// cannot be opened; then `reply` is left empty. `announce`:
// the line "Press <Esc> to break receiving." first.
std::optional<ReceiveEnd> ExchangeFrame(Context& ctx, Framing framing, const DeviceEntry& device,
                                        std::string_view frame, std::string& reply,
                                        bool announce = true);

// What one request's exchange came to, before its reply is interpreted.
struct Exchange {
  enum Outcome {
    kReplied,       // `message` holds the reply from its unit id on (empty: nothing came)
    kNotAFrame,     // an ASCII reply that does not begin with ":": ignored
    kPortRefused,   // the serial port `where` could not be opened
    kStreamFailed,  // a TCP stream to `where` could not be had or ended (`netError`)
    kTimedOut,      // no reply came in time on a TCP stream, which is closed then
    kNoRoute,       // entries outside the tables: nothing was sent
  };
  Outcome outcome = kReplied;
  std::vector<uint8_t> message;
  int64_t roundTripUs = 0;  // from the start of the exchange to the end of the reply
  Framing framing = Framing::kRtu;  // of the route: tells what checksum `message` ends with
  bool escaped = false;             // the user's Esc ended the exchange
  std::string where;                // the device name, or "host:port" of a stream
  NetError netError = NetError::kNone;
};

struct ExchangeOptions {
  bool announce = true;       // "Press <Esc> to break receiving." first
  bool reportTimeout = true;  // SayOutcome: "No reply in time from ..." on a TCP stream
};

// What a command says of an exchange that did not come to a reply: err18
// for a refused port, the network failure with its endpoint, the timeout
// unless the options leave it out. Nothing for the other outcomes.
void SayOutcome(Context& ctx, const Exchange& done, const ExchangeOptions& options = {});

// Sends `message` (the unit id, then the PDU) to the slave of protocol entry
// `protocol` over device entry `device`, on their route, and collects the
// reply, with the echo and the announcement; the outcome is returned and
// said by the caller (SayOutcome).
Exchange ExchangeMessage(Context& ctx, int protocol, int device,
                         std::span<const uint8_t> message, ExchangeOptions options = {});
// The same on a given route; a serial route uses the line settings of
// `device` (a scan tries settings that no table entry holds).
Exchange ExchangeOnRoute(Context& ctx, const Route& route, const DeviceEntry& device,
                         std::span<const uint8_t> message, ExchangeOptions options = {});

// True when serial exchanges run at the pace of the line.
inline bool FastTiming(const Context& ctx) { return ctx.settings.timingMode == kTimingFast; }

}  // namespace quorvant
