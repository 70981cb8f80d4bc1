// Opening the serial port of a device entry.
#include "modbus/link/device_port.h"

#include "shell/report.h"

namespace quorvant {

bool OpenPortOf(Context& ctx, const DeviceEntry& device) {
  return ctx.serial.OpenPort(device.deviceName.Str(), device.baudRateIndex, device.dataBits,
                             device.parityIndex, device.stopBits);
}

bool OpenDevicePort(Context& ctx, const DeviceEntry& device) {
  if (OpenPortOf(ctx, device)) return true;
  Say(ctx, kErr18, device.deviceName.Str());
  return false;
}

}  // namespace quorvant
