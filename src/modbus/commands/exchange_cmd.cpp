// The environment of an exchange from the program's state.
#include "modbus/commands/exchange_cmd.h"

#include "modbus/commands/device_port.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/tls_setup.h"

namespace quorvant {

ExchangeOptions ExchangeOptionsOf(const Context& ctx, bool announce) {
  // The timeout is widened to 64 bits before the multiplication, so a large value in milliseconds
  // cannot overflow an int: 1000 ms become 1,000,000 us.
  return {.paced = !FastTiming(ctx),
          .timeoutUs = int64_t{ctx.settings.timeoutMs} * 1000,
          .announce = announce};
}

// Members are built in the order of their declaration. TransportOf fills serial_ or stream_ while
// env_ is being built, so line_, both optionals and observer_ must stay declared before env_.
CommandExchange::CommandExchange(Context& ctx, const Route& route, const DeviceEntry& device,
                                 bool announce)
    : line_(LineOf(ctx)),
      observer_(ctx),
      env_{TransportOf(ctx, route, device), CodecOf(route.framing), ctx.clock,
           ExchangeOptionsOf(ctx, announce), observer_} {}

Transport& CommandExchange::TransportOf(Context& ctx, const Route& route,
                                        const DeviceEntry& device) {
  if (route.transport == TransportKind::kSerialLine) return serial_.emplace(line_, device);
  TlsContext* tls = nullptr;
  // For other stream kinds no certificates are loaded and the pointer stays null.
  if (route.endpoint.kind == StreamKind::kTls) tls = ClientTlsOrReport(ctx);
  return stream_.emplace(ctx.modbus.net, ctx.clock, ctx.modbus.tcp, route.endpoint, tls);
}

Exchange ExchangeOnEntries(Context& ctx, int protocol, int device,
                           std::span<const uint8_t> message, const RunOptions& options) {
  std::optional<Route> route = RouteOf(ctx.modbus.tables, protocol, device);
  // Returning here keeps an entry number outside the tables from being used as an index below.
  if (!route) {
    Exchange result;
    result.outcome = Exchange::kNoRoute;
    return result;
  }
  CommandExchange site(ctx, *route, ctx.modbus.tables.devices[device], options.announce);
  Exchange done = RunExchange(site.Env(), message);
  if (done.outcome != Exchange::kNoRoute) TellExchangeResult(ctx, ResultOf(done, message));
  return done;
}

bool RunAndSay(Context& ctx, TransactionRequest request, int protocol, int device) {
  Transaction done;
  // Set beforehand, so that without a route SayTransaction still gets a defined outcome to report.
  done.last.outcome = Exchange::kNoRoute;
  std::optional<Route> route = RouteOf(ctx.modbus.tables, protocol, device);
  if (route) {
    // Replaces whatever slave the caller gave; the index is in range because a route was found.
    request.uid = ctx.modbus.tables.protocols[protocol].uid;
    CommandExchange site(ctx, *route, ctx.modbus.tables.devices[device]);
    done = RunTransaction(site.Env(), request, ctx.registers);
    if (done.last.outcome != Exchange::kNoRoute) TellExchangeResult(ctx, ResultOf(done));
  }
  return SayTransaction(ctx, done);
}

}  // namespace quorvant
