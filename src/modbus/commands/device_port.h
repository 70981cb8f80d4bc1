// The program's serial line (its one port and the port fast timing keeps
// open between exchanges) as the commands use it: opened with the message
// users see when the port is refused, and closed when the tables change,
// before a wait of unknown length, once idle and at exit.
#pragma once

#include "modbus/commands/modbus_state.h"
#include "modbus/link/serial_line.h"
#include "shell/context.h"

namespace quorvant {

// True when serial exchanges run at the pace of the line.
inline bool FastTiming(const Context& ctx) { return ctx.settings.timingMode == kTimingFast; }

// The program's serial line, as the settings have it.
inline SerialLine LineOf(Context& ctx) {
  return SerialLine(ctx.modbus.serial, ctx.modbus.keptPort, ctx.clock, ctx.settings.portIdleMs);
}

// The port of the entry opened (SerialLine::Open); false on refusal.
bool OpenPortOf(Context& ctx, const DeviceEntry& device);
// The same; on refusal also the line "Cannot initialize serial port: NAME".
bool OpenDevicePort(Context& ctx, const DeviceEntry& device);

// Closes the kept port, if any: on changes to the connection tables, before
// another user of the port, at exit.
void CloseKeptPort(Context& ctx);
// Entries set, reset or loaded may lead elsewhere: the master's open TCP
// connections and the kept port are closed.
void CloseKeptLinks(Context& ctx);
// Closes the kept port once it has been unused for `[modbus] port_idle_ms`.
// Called wherever the program waits.
void CloseIdlePort(Context& ctx);
// How long a wait may last before CloseIdlePort has work: the time until
// the kept port is due to close, or `longest` when none is kept.
int64_t UntilIdleCloseUs(Context& ctx, int64_t longest);

}  // namespace quorvant
