// mbsrv and mbgw: the internal slave and the gateway on the entries of a
// connection, stepping until Esc or until an entry is no longer set; what
// was served is said at the end. The same loop serves the devices of a
// model (mbsrv con? sim, whose words the register map's part reads).
#include <memory>
#include <optional>

#include "modbus/commands/device_port.h"
#include "modbus/commands/echo.h"
#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/serve.h"
#include "modbus/commands/tls_setup.h"
#include "modbus/exchange/slave.h"
#include "modbus/link/connections.h"
#include "modbus/link/route.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// The connection's protocol and device, after checking that all three entries
// are set (each unset one prints its line).
std::optional<Station> ConnectionStation(Context& ctx, int connection) {
  bool ok = CheckEntrySet(ctx, EntryKind::kConnection, connection);
  const ConnectionEntry& c = ctx.modbus.tables.connections[connection];
  ok = CheckEntrySet(ctx, EntryKind::kProtocol, c.protocol) && ok;
  ok = CheckEntrySet(ctx, EntryKind::kDevice, c.device) && ok;
  if (!ok || !CheckPairing(ctx, c.protocol, c.device)) return std::nullopt;
  return Station{c.protocol, c.device};
}

// "Listening on ...", the address in use or unavailable, or that it cannot
// listen there (and why, when the host refused it to us).
void SayListening(Context& ctx, const Listening& listening, uint16_t port) {
  if (listening.source) return Say(ctx, kTcp10, listening.where);
  if (listening.error == NetError::kTlsSettings) return;  // said as they were loaded
  if (listening.error == NetError::kAddressInUse ||
      listening.error == NetError::kAddressUnavailable)
    return SayNetError(ctx, listening.error, listening.where);
  if (listening.error == NetError::kPermissionDenied)
    return Say(ctx, kTcp14,
               listening.where + ctx.Text(kTcp15) + (port < 1024 ? ctx.Text(kTcp16) : "") + "!");
  Say(ctx, kTcp14, listening.where);
}

// The clients of a listener at the endpoint, inside TLS with the server's
// certificates and the roles of the settings for a tls endpoint; nothing
// when they cannot be had (their message said) or it cannot listen there.
// `ports` listeners from the endpoint's port up, each with certificates of
// its own.
std::unique_ptr<RequestSource> ListenerSource(Context& ctx, const Endpoint& endpoint, int ports,
                                              ExchangeObserver& observer) {
  std::unique_ptr<TlsContext> secure;
  std::map<std::string, FunctionRights> roles;
  TlsMaker tls;
  if (endpoint.kind == StreamKind::kTls) {
    std::optional<std::map<std::string, FunctionRights>> loaded = RolesOrReport(ctx);
    if (!loaded || !(secure = ServerTlsOrReport(ctx))) return nullptr;
    roles = std::move(*loaded);
    // The first listener takes the certificates loaded (and checked) here.
    tls = [&ctx, &secure]() { return secure ? std::move(secure) : ServerTlsOrReport(ctx); };
  }
  Listening listening = MakeTcpSource(ctx.modbus.net, ctx.clock, endpoint, ports, tls,
                                      std::move(roles), int64_t{ctx.settings.timeoutMs} * 1000,
                                      observer);
  SayListening(ctx, listening, endpoint.port);
  return std::move(listening.source);
}

// The source of a slave's connection: the clients of a listener for a tcp
// protocol (on its IP address at the device's port), the serial line of the
// device otherwise. Nothing for a protocol type outside the table, or when
// the listener cannot be had (`failed` is set then).
std::unique_ptr<RequestSource> SourceOf(Context& ctx, Station own, SerialLine& line, int ports,
                                        ExchangeObserver& observer, bool& failed) {
  std::optional<Route> route = ServedRouteOf(ctx.modbus.tables, own.protocol, own.device);
  if (!route) return nullptr;
  switch (route->transport) {
    case TransportKind::kStream: {
      std::unique_ptr<RequestSource> source =
          ListenerSource(ctx, route->endpoint, ports, observer);
      failed = source == nullptr;
      return source;
    }
    case TransportKind::kSerialLine:
      break;
  }
  if (ports > 1) {
    failed = true;
    Say(ctx, kSim01);
    return nullptr;
  }
  return MakeSerialSource(line, route->framing, ctx.modbus.tables.devices[own.device],
                          !FastTiming(ctx), observer);
}

// "Requests: 12, exceptions: 1, checksum errors: 2" for a line that was
// served; requests, exceptions and clients accepted for a listener, over TLS
// also the handshakes and the requests refused.
void SayCounts(Context& ctx, const SlaveCounts& n) {
  if (!n.served) return;
  Console& con = ctx.console;
  con.Write(ctx.Text(kTcp11) + std::to_string(n.requests));
  con.Write(ctx.Text(kTcp12) + std::to_string(n.exceptions));
  switch (n.kind) {
    case SlaveCounts::kLine:
      return con.WriteLine(ctx.Text(kSrv01) + std::to_string(n.checksumErrors));
    case SlaveCounts::kClients:
      return con.WriteLine(ctx.Text(kTcp13) + std::to_string(n.accepted));
    case SlaveCounts::kSecureClients:
      break;
  }
  con.Write(ctx.Text(kTcp13) + std::to_string(n.accepted));
  con.Write(ctx.Text(kTls25) + std::to_string(n.refusedHandshakes));
  con.WriteLine(ctx.Text(kTls26) + std::to_string(n.refusedRequests));
}

// "Simulated: 3 answers delayed, 1 busy, 0 dropped, 2 corrupted".
void SayFaults(Context& ctx, const FaultCounts& n) {
  ctx.console.WriteLine(ctx.Text(kSim02) + std::to_string(n.delayed) + ctx.Text(kSim03) +
                        std::to_string(n.busy) + ctx.Text(kSim04) + std::to_string(n.dropped) +
                        ctx.Text(kSim05) + std::to_string(n.corrupted) + ctx.Text(kSim06));
}

// mbsrv and mbgw: steps while the entries are set and the source goes on.
// Every step checks the entries again, each unset one printing its line.
CommandResult Serve(Context& ctx, int connection, std::optional<int> gatewayTarget,
                    const ServeSetup& setup = {}) {
  // A terminal that stops reading must not stop the serving: what it cannot
  // take meanwhile is held or dropped. The counts at the end wait as usual.
  std::optional<OutputNeverWaits> neverWaits(std::in_place, ctx.console);
  SerialLine line = LineOf(ctx);
  ConsoleObserver observer(ctx);
  std::unique_ptr<RequestSource> source;
  int sourceDevice = 0;  // the device entry the source serves
  bool failed = false;
  for (;;) {
    std::optional<Station> own = ConnectionStation(ctx, connection);
    std::optional<Station> target;
    if (gatewayTarget) target = ConnectionStation(ctx, *gatewayTarget);
    if (!own || (gatewayTarget && !target)) break;
    if (!source) {
      source = SourceOf(ctx, *own, line, setup.ports, observer, failed);
      sourceDevice = own->device;
    }
    if (!source) break;
    Forward forward;
    if (target)
      forward = [&ctx, target](const ModbusRequest& request) {
        RunAndSay(ctx, {.request = request}, target->protocol, target->device);
      };
    SlaveEnd end = SlaveStep(*source, ctx.registers, ctx.modbus.tables.protocols[own->protocol].uid,
                             ctx.projectName, forward, setup.model);
    if (end == SlaveEnd::kPortRefused)
      Say(ctx, kErr18, ctx.modbus.tables.devices[sourceDevice].deviceName.Str());
    if (end != SlaveEnd::kGoOn) break;
  }
  neverWaits.reset();
  if (source) SayCounts(ctx, source->Counts());
  if (source && setup.faults) SayFaults(ctx, *setup.faults);
  return failed ? kFailure : kSuccess;
}

}  // namespace

CommandResult ServeDevices(Context& ctx, int connection, const ServeSetup& setup) {
  return Serve(ctx, connection, std::nullopt, setup);
}

CommandResult CmdMbsrv(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::optional<int> connection = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!connection) return kFailure;
  return Serve(ctx, *connection, std::nullopt);
}

CommandResult CmdMbgw(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty()) return Fail(ctx, kErr05);
  std::optional<int> source = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!source) return kFailure;
  std::optional<int> target = ConnectionOrReport(ctx, 2, args.p[2]);
  if (!target) return kFailure;
  return Serve(ctx, *source, *target);
}

}  // namespace quorvant
