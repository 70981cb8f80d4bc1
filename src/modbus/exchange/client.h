// The Modbus master exchange: open the link, send one request, collect the
// reply, then parse the reply and store it. A serial line is opened and closed
// around each exchange; a TCP stream stays open for the next one. RTU, ASCII
// and TCP share the loop and differ only in their framing functions; the
// timing mode chooses the pace of a serial line (10 ms passes, or the pace of
// the line); a TCP stream is never paced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "modbus/link/send.h"
#include "modbus/link/receive.h"
#include "modbus/link/route.h"
#include "modbus/wire/frames.h"
#include "modbus/link/program_context.h"

namespace quorvant {


// One of the transfer exchanges with the slave of protocol entry `protocol`
// over device entry `device` (both 0..7; the caller has checked that they are
// set). `address` is the start address sent and the first local cell; a
// request reaching past the last cell is cut at it, an address outside
// 1..9999 or a count below 1 sends nothing. The single writes (5, 6) send one
// request a cell, announced once, and stop at the first that is not
// acknowledged (its message shown), so a refused write shows one message as
// a write of 15 or 16 does. RunTransaction then SayTransaction: false only
// when a TCP stream could not be had, timed out or was closed (its message
// shown), which fails the command.
bool ModbusTransaction(Context& ctx, ModbusFunction function, int protocol, int device,
                       int address, int count);

// One request of any shape (22 and 23 among them) to the slave of protocol
// entry `protocol` (its uid goes in `request.slave`) over device entry
// `device`; the reply of a read (23 too) is stored from `request.address`
// on, its messages shown. What the reply was (kMalformed also when nothing
// usable came), or nothing when a TCP stream failed the transfer.
std::optional<ParsedReply::Kind> RequestTransaction(Context& ctx, ModbusRequest request,
                                                    int protocol, int device,
                                                    bool announce = true);

// The message a master shows for an exception code, and its name (as mbping
// and mbinfo show it); nothing for codes without a name (7, 9, 12 on).
std::optional<MessageId> ExceptionMessage(uint8_t code);
std::optional<MessageId> ExceptionName(uint8_t code);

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
    kMalformed,     // bytes no frame can begin with (a TCP length of 300): the
                    // stream is closed, and the reply counts as malformed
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

// What a transfer (ModbusTransaction) came to: the exchange of its last
// request, with its options, and the verdict on its reply when one came.
// Nothing was sent when `last` is kNoRoute.
struct Transaction {
  Exchange last;
  ExchangeOptions options;
  std::optional<ParsedReply> reply;
};
// The transfer's exchanges without a word of their own: a read's values are
// stored, the outcome returned.
Transaction RunTransaction(Context& ctx, ModbusFunction function, int protocol, int device,
                           int address, int count);
// One request of any shape the same way (its slave set from the protocol
// entry); a read's values stored from `request.address` on.
Transaction RunRequest(Context& ctx, ModbusRequest request, int protocol, int device,
                       bool announce);
// What a command says of a transfer: SayOutcome of its last exchange, then
// err28 for a malformed reply, the message of an exception code.
// False when a TCP stream could not be had, timed out or was closed.
bool SayTransaction(Context& ctx, const Transaction& done);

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
