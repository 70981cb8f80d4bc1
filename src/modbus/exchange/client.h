// The Modbus master exchange: one request sent on a transport and its reply
// collected, in one loop for every route (a serial line, a stream, plain or
// TLS), RTU, ASCII and TCP differing only in their codec, what the route
// does differently in its transport (link/transport.h). The exchange needs
// no program state: its environment is the transport, the codec, a clock,
// the options the settings make and an observer that hears what happens
// (the commands' echoes and logs, commands/exchange_cmd.h; a collector's may
// hear nothing). It never prints: it returns its outcome, and whoever ran it
// says it.
//
// Many devices at once: a thread per line (one serial port) or per device
// (one stream), each with its own transport and observer, running this same
// blocking loop. A thread is the simplest owner of a transport's state (a
// kept port, a stream's pending bytes) and keeps the fast serial timing's
// pace exact, where one event loop would have to slice every line's
// character timing between the others' events. The cost is the thread and
// its stack, which the kernel backs only as it is touched: about 15 KiB of
// resident memory a device on a Modbus TCP stream (8 MiB of address space
// reserved for the stack), and one wait, so one wake-up, a request
// (exchange_bench.cpp measures both: 64 devices on loopback, 78000 requests
// a second in all).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/link/transport.h"
#include "modbus/wire/frames.h"
#include "shell/clock.h"
#include "values/register_buffer.h"

namespace quorvant {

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
  bool escaped = false;             // the user broke the exchange off
  std::string where;                // the device name, or "host:port" of a stream
  NetError netError = NetError::kNone;
};

// What one exchange runs in. Its waits are the transport's, on the port or
// the stream with the observer's cancel source (the keys) in the same wait.
struct ExchangeEnv {
  Transport& transport;
  const Codec& codec;  // of the route's framing
  Clock& clock;
  ExchangeOptions options;
  ExchangeObserver& observer;
};

// Sends `message` (the unit id, then the PDU) on the transport and collects
// the reply: the transport is made ready (a refused port or stream sends
// nothing and is not announced), the wait announced, the request framed and
// sent (or the observer told the transmitter refused), the reply collected
// by the codec's extent rule at the transport's pace, a reply that answers
// another transaction set aside. A message shorter than a unit id and a
// function code sends nothing (kNoRoute).
Exchange RunExchange(ExchangeEnv& env, std::span<const uint8_t> message);

// A request as a transfer command or a gateway makes it.
struct TransactionRequest {
  ModbusRequest request;  // its slave address is the low byte of `uid`
  int32_t uid = 1;        // the protocol entry's unit id: a reply must come from all of it
  // A transfer of cells: `request.address` is the first local cell, an
  // address outside 1..9999 or a count below 1 sends nothing, a request
  // reaching past the last cell is cut at it, and a single write (5, 6)
  // goes as one request a cell, announced once, stopping at the first that
  // is not acknowledged. Otherwise the request goes as it is.
  bool cells = false;
};

// What a transaction came to: the exchange of its last request and the
// verdict on its reply when one came. Nothing was sent when `last` is
// kNoRoute.
struct Transaction {
  Exchange last;
  std::optional<ReplyVerdict> reply;
};

// Runs the transaction's requests in the environment (the write functions
// take their data from `registers`); a read's values are stored into
// `registers` from `request.address` on. Any checksum is taken, as the
// transfers always have.
Transaction RunTransaction(ExchangeEnv& env, const TransactionRequest& request,
                           RegisterBuffer& registers);

}  // namespace quorvant
