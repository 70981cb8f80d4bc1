// Opening the serial port of a device entry.
#include "modbus/link/device_port.h"

#include "shell/report.h"

namespace quorvant {

bool OpenDevicePort(Context& ctx, const DeviceEntry& device) {
  if (ctx.serial.OpenPort(device.deviceName.Str(), device.baudRateIndex, device.dataBits,
                          device.parityIndex, device.stopBits))
    return true;
  Say(ctx, kErr18, device.deviceName.Str());
  return false;
}

}  // namespace quorvant
