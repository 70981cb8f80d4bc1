// Opening the serial port of a device entry, and the port fast timing keeps.
#include "modbus/link/device_port.h"

#include <algorithm>

#include "shell/report.h"

namespace quorvant {

namespace {

bool KeptFor(const KeptPort& kept, const DeviceEntry& device) {
  return kept.open && kept.name == device.deviceName.Str() &&
         kept.baudRateIndex == device.baudRateIndex && kept.dataBits == device.dataBits &&
         kept.parityIndex == device.parityIndex && kept.stopBits == device.stopBits;
}

}  // namespace

bool OpenPortOf(Context& ctx, const DeviceEntry& device) {
  CloseKeptPort(ctx);
  ctx.serial.ReadOnDemand(ctx.settings.timingMode == kTimingFast);
  return ctx.serial.OpenPort(device.deviceName.Str(), device.baudRateIndex, device.dataBits,
                             device.parityIndex, device.stopBits);
}

bool OpenDevicePort(Context& ctx, const DeviceEntry& device) {
  if (OpenPortOf(ctx, device)) return true;
  Say(ctx, kErr18, device.deviceName.Str());
  return false;
}

bool UseDevicePort(Context& ctx, const DeviceEntry& device, int64_t& quietSinceUs) {
  quietSinceUs = ctx.clock.MonotonicUs();
  if (ctx.settings.timingMode != kTimingFast) return OpenPortOf(ctx, device);
  // A port quiet for longer than the setting is opened afresh, as it would
  // have been closed by now had the program been waiting elsewhere.
  CloseIdlePort(ctx);
  if (KeptFor(ctx.keptPort, device)) {
    // The port has been listening since the last exchange ended.
    quietSinceUs = ctx.keptPort.lastUseUs;
    return true;
  }
  if (!OpenPortOf(ctx, device)) return false;
  KeptPort& kept = ctx.keptPort;
  kept.open = true;
  kept.name = device.deviceName.Str();
  kept.baudRateIndex = device.baudRateIndex;
  kept.dataBits = device.dataBits;
  kept.parityIndex = device.parityIndex;
  kept.stopBits = device.stopBits;
  return true;
}

void DoneWithDevicePort(Context& ctx, bool keep) {
  if (keep && ctx.keptPort.open && ctx.settings.portIdleMs > 0) {
    ctx.keptPort.lastUseUs = ctx.clock.MonotonicUs();
    return;
  }
  ctx.keptPort.open = false;
  ctx.serial.ClosePort();
}

void CloseKeptPort(Context& ctx) {
  if (!ctx.keptPort.open) return;
  ctx.keptPort.open = false;
  ctx.serial.ClosePort();
}

void CloseKeptLinks(Context& ctx) {
  ctx.tcp.CloseAll();
  CloseKeptPort(ctx);
}

int64_t UntilIdleCloseUs(Context& ctx, int64_t longest) {
  if (!ctx.keptPort.open) return longest;
  const int64_t due = ctx.keptPort.lastUseUs + int64_t{ctx.settings.portIdleMs} * 1000;
  return std::clamp<int64_t>(due - ctx.clock.MonotonicUs(), 0, longest);
}

void CloseIdlePort(Context& ctx) {
  if (ctx.keptPort.open &&
      ctx.clock.MonotonicUs() - ctx.keptPort.lastUseUs >= int64_t{ctx.settings.portIdleMs} * 1000)
    CloseKeptPort(ctx);
}

}  // namespace quorvant
