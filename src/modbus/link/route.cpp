// The routes of the connection tables.
#include "modbus/link/route.h"

#include "modbus/link/connection_checks.h"

namespace quorvant {

namespace {

// The framing and the transport of the entries; `served`: the slave's own
// side, which serves an ascii or rtu protocol on the serial device only.
std::optional<Route> RouteFor(const ConnectionTables& tables, int protocol, int device,
                              bool served) {
  if (protocol < 0 || protocol >= kTableSize || device < 0 || device >= kTableSize)
    return std::nullopt;
  const ProtocolEntry& pro = tables.protocols[protocol];
  const DeviceEntry& dev = tables.devices[device];
  std::optional<Framing> framing = FramingOf(pro);
  if (!framing) return std::nullopt;
  const StreamKind kind =
      pro.protocolType == kProtocolTls ? StreamKind::kTls : StreamKind::kPlain;
  Route route{*framing, TransportKind::kStream, Endpoint{kind, {}, dev.port}};
  if (*framing == Framing::kTcp) {
    route.endpoint.host = DottedAddress(pro.ipAddress.Str());
  } else if (dev.deviceType == 0 && !served) {
    route.endpoint.host = dev.deviceName.Str();
  } else {
    route.transport = TransportKind::kSerialLine;
  }
  return route;
}

}  // namespace

std::optional<Framing> FramingOf(const ProtocolEntry& protocol) {
  // The protocol types are stored in the order of the framings; tls is
  // Modbus TCP inside TLS.
  if (protocol.protocolType == kProtocolTls) return Framing::kTcp;
  if (protocol.protocolType > static_cast<uint8_t>(Framing::kTcp)) return std::nullopt;
  return static_cast<Framing>(protocol.protocolType);
}

std::optional<Route> RouteOf(const ConnectionTables& tables, int protocol, int device) {
  return RouteFor(tables, protocol, device, false);
}

std::optional<Route> ServedRouteOf(const ConnectionTables& tables, int protocol, int device) {
  return RouteFor(tables, protocol, device, true);
}

}  // namespace quorvant
