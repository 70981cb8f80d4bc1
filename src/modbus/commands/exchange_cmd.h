// The commands' side of the master exchange: one exchange's environment made
// from the program's state (the transport of a route with the program's
// serial line or connection pool, the console's observer, the options of the
// settings), and the run-and-say of the transfer commands and the gateway.
// The exchange itself (exchange/client.h) knows nothing of the program.
#pragma once

#include <optional>
#include <span>

#include "modbus/commands/echo.h"
#include "modbus/commands/outcome_text.h"
#include "modbus/exchange/client.h"
#include "modbus/link/route.h"
#include "modbus/link/serial_line.h"
#include "modbus/link/stream_transport.h"
#include "shell/context.h"

namespace quorvant {

// What the settings make of one exchange.
ExchangeOptions ExchangeOptionsOf(const Context& ctx, bool announce);

// One exchange's environment on `route`: a serial route uses the line
// settings of `device` (a scan tries settings that no table entry holds); a
// TLS route the master's certificates, loaded here (their message said when
// they fail, and the exchange then fails with kTlsSettings). Made right
// before the exchange it serves; RunExchange(Env(), ...) or
// RunTransaction(Env(), ...) then say nothing but what the observer says,
// and the caller says the outcome.
class CommandExchange {
 public:
  CommandExchange(Context& ctx, const Route& route, const DeviceEntry& device,
                  bool announce = true);
  CommandExchange(const CommandExchange&) = delete;
  CommandExchange& operator=(const CommandExchange&) = delete;
  ExchangeEnv& Env() { return env_; }

 private:
  Transport& TransportOf(Context& ctx, const Route& route, const DeviceEntry& device);

  SerialLine line_;
  std::optional<SerialLineTransport> serial_;
  std::optional<StreamTransport> stream_;
  ConsoleObserver observer_;
  ExchangeEnv env_;
};

// Sends `message` to the slave of protocol entry `protocol` over device
// entry `device` on their route (kNoRoute, nothing sent, for entries
// outside the tables). Says nothing: the caller says the outcome.
Exchange ExchangeOnEntries(Context& ctx, int protocol, int device,
                           std::span<const uint8_t> message, const RunOptions& options = {});

// Runs the transaction on the route of the entries (the request's slave is
// the protocol entry's uid) and says it (SayTransaction). False only when a
// TCP stream could not be had, timed out or was closed, which fails the
// command.
bool RunAndSay(Context& ctx, TransactionRequest request, int protocol, int device);

}  // namespace quorvant
