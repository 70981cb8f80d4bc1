// The program's serial line as the commands use it.
#include "modbus/commands/device_port.h"

#include "modbus/commands/modbus_state.h"
#include "shell/report.h"

namespace quorvant {

// Gives commands single calls for the program's serial line: each function gets a SerialLine from
// LineOf and passes the work on, while the port state itself stays in ctx between calls.
bool OpenPortOf(Context& ctx, const DeviceEntry& device) {
  return LineOf(ctx).Open(device, FastTiming(ctx));
}

bool OpenDevicePort(Context& ctx, const DeviceEntry& device) {
  // Only a refusal prints, so callers need no message of their own.
  if (OpenPortOf(ctx, device)) return true;
  Say(ctx, kErr18, device.deviceName.Str());
  return false;
}

void CloseKeptPort(Context& ctx) { LineOf(ctx).CloseKept(); }

void CloseKeptLinks(Context& ctx) {
  ctx.modbus.tcp.CloseAll();
  CloseKeptPort(ctx);
}

int64_t UntilIdleCloseUs(Context& ctx, int64_t longest) {
  return LineOf(ctx).UntilIdleCloseUs(longest);
}

void CloseIdlePort(Context& ctx) { LineOf(ctx).CloseIdle(); }

}  // namespace quorvant
