// mbsrv and mbgw: the internal slave and the gateway on the entries of a
// connection, stepping until Esc or until an entry is no longer set.
#include <memory>
#include <optional>

#include "modbus/commands/modbus_cmds.h"
#include "modbus/exchange/slave.h"
#include "modbus/link/connection_checks.h"
#include "modbus/link/connections.h"
#include "modbus/link/route.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// The connection's protocol and device, after checking that all three entries
// are set (each unset one prints its line).
std::optional<Station> ConnectionStation(Context& ctx, int connection) {
  bool ok = CheckEntrySet(ctx, EntryKind::kConnection, connection);
  const ConnectionEntry& c = ctx.tables.connections[connection];
  ok = CheckEntrySet(ctx, EntryKind::kProtocol, c.protocol) && ok;
  ok = CheckEntrySet(ctx, EntryKind::kDevice, c.device) && ok;
  if (!ok || !CheckPairing(ctx, c.protocol, c.device)) return std::nullopt;
  return Station{c.protocol, c.device};
}

// The source of a slave's connection: the clients of a listener for a tcp
// protocol (on its IP address at the device's port), the serial line of the
// device otherwise. Nothing for a protocol type outside the table, or when
// the listener cannot be had (`failed` is set then).
std::unique_ptr<RequestSource> SourceOf(Context& ctx, Station own, bool& failed) {
  std::optional<Route> route = ServedRouteOf(ctx, own.protocol, own.device);
  if (!route) return nullptr;
  switch (route->transport) {
    case Transport::kStream: {
      Listening listening = MakeTcpSource(ctx, route->endpoint);
      SayListening(ctx, listening);
      failed = listening.source == nullptr;
      return std::move(listening.source);
    }
    case Transport::kSerialLine:
      break;
  }
  return MakeSerialSource(route->framing, ctx.tables.devices[own.device]);
}

// mbsrv and mbgw: steps while the entries are set and the source goes on.
// Every step checks the entries again, each unset one printing its line.
CommandResult Serve(Context& ctx, int connection, std::optional<int> gatewayTarget) {
  std::unique_ptr<RequestSource> source;
  int sourceDevice = 0;  // the device entry the source serves
  bool failed = false;
  for (;;) {
    std::optional<Station> own = ConnectionStation(ctx, connection);
    std::optional<Station> target;
    if (gatewayTarget) target = ConnectionStation(ctx, *gatewayTarget);
    if (!own || (gatewayTarget && !target)) break;
    if (!source) {
      source = SourceOf(ctx, *own, failed);
      sourceDevice = own->device;
    }
    if (!source) break;
    SlaveEnd end = SlaveStep(ctx, *source, ctx.tables.protocols[own->protocol].uid, target);
    if (end == SlaveEnd::kPortRefused)
      Say(ctx, kErr18, ctx.tables.devices[sourceDevice].deviceName.Str());
    if (end != SlaveEnd::kGoOn) break;
  }
  if (source) source->Finish(ctx);
  return failed ? kFailure : kSuccess;
}

}  // namespace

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
