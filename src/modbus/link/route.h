// Where a connection's frames go: the framing of its protocol entry and the
// transport under it (a serial line, or a stream to an endpoint), from its
// protocol and device entries. The framing is the codec's business, the
// transport the link's; this is the one place that picks them.
#pragma once

#include <optional>

#include "modbus/link/connections.h"
#include "modbus/link/network.h"
#include "modbus/wire/codec.h"

namespace quorvant {

enum class TransportKind {
  kSerialLine,  // the serial port of the device entry
  kStream,      // a network stream to `Route::endpoint`
};

struct Route {
  Framing framing = Framing::kRtu;
  TransportKind transport = TransportKind::kSerialLine;
  Endpoint endpoint;  // kStream: the host, the port and how the stream is carried
};

// The framing of a protocol entry's type (ascii, rtu, tcp, tls); nothing for a
// type outside the table (a loaded file may carry one).
std::optional<Framing> FramingOf(const ProtocolEntry& protocol);

// A master's route: a tcp protocol speaks Modbus TCP to its IP address at
// the device's port, a tls protocol the same inside TLS; an ascii or rtu protocol on a net device carries its
// frames over a stream to the host named by the device at its port;
// otherwise the serial device. Nothing for entries outside the tables.
std::optional<Route> RouteOf(const ConnectionTables& tables, int protocol, int device);

// A slave's own side: a tcp protocol listens on its IP address at the
// device's port; an ascii or rtu protocol serves the serial device.
std::optional<Route> ServedRouteOf(const ConnectionTables& tables, int protocol, int device);

}  // namespace quorvant
