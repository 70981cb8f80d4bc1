// The serial line, its kept port and the master's transport over it.
#include "modbus/link/serial_line.h"

#include <algorithm>

#include "modbus/wire/line_timing.h"

namespace quorvant {

namespace {

bool KeptFor(const KeptPort& kept, const DeviceEntry& device) {
  return kept.open && kept.name == device.deviceName.Str() &&
         kept.baudRateIndex == device.baudRateIndex && kept.dataBits == device.dataBits &&
         kept.parityIndex == device.parityIndex && kept.stopBits == device.stopBits;
}

}  // namespace

bool SerialLine::Open(const DeviceEntry& device, bool fast) {
  CloseKept();
  port_.ReadOnDemand(fast);
  return port_.OpenPort(device.deviceName.Str(), device.baudRateIndex, device.dataBits,
                        device.parityIndex, device.stopBits);
}

bool SerialLine::Use(const DeviceEntry& device, bool fast, int64_t& quietSinceUs) {
  quietSinceUs = clock_.MonotonicUs();
  if (!fast) return Open(device, fast);
  // A port quiet for longer than the setting is opened afresh, as it would
  // have been closed by now had the program been waiting elsewhere.
  CloseIdle();
  if (KeptFor(kept_, device)) {
    // The port has been listening since the last exchange ended.
    quietSinceUs = kept_.lastUseUs;
    return true;
  }
  if (!Open(device, fast)) return false;
  kept_.open = true;
  kept_.name = device.deviceName.Str();
  kept_.baudRateIndex = device.baudRateIndex;
  kept_.dataBits = device.dataBits;
  kept_.parityIndex = device.parityIndex;
  kept_.stopBits = device.stopBits;
  return true;
}

void SerialLine::Done(bool keep) {
  if (keep && kept_.open && portIdleMs_ > 0) {
    kept_.lastUseUs = clock_.MonotonicUs();
    return;
  }
  kept_.open = false;
  port_.ClosePort();
}

void SerialLine::CloseKept() {
  if (!kept_.open) return;
  kept_.open = false;
  port_.ClosePort();
}

int64_t SerialLine::UntilIdleCloseUs(int64_t longest) const {
  if (!kept_.open) return longest;
  const int64_t due = kept_.lastUseUs + int64_t{portIdleMs_} * 1000;
  return std::clamp<int64_t>(due - clock_.MonotonicUs(), 0, longest);
}

void SerialLine::CloseIdle() {
  if (kept_.open && clock_.MonotonicUs() - kept_.lastUseUs >= int64_t{portIdleMs_} * 1000)
    CloseKept();
}

SerialLineTransport::SerialLineTransport(SerialLine& line, const DeviceEntry& device)
    : line_(line), device_(device), where_(device.deviceName.Str()) {}

LinkEnd SerialLineTransport::Open(const ExchangeOptions& options, NetError&) {
  paced_ = options.paced;
  return line_.Use(device_, !paced_, quietSinceUs_) ? LinkEnd::kReplied : LinkEnd::kPortRefused;
}

LinkEnd SerialLineTransport::Prepare(const Codec& codec, const ExchangeOptions& options,
                                     ExchangeObserver& observer, NetError&) {
  if (paced_) return LinkEnd::kReplied;
  // Fast timing, before a request goes out: what is left of an earlier
  // exchange would be read as this reply, and an RTU request waits for 3.5
  // quiet characters. The quiet time counts from when the port began to
  // listen, unless something has arrived since (the quiet wait drops it
  // and counts from then).
  Clock& clock = line_.LineClock();
  if (!codec.timedByLine) {
    DropReceived(*this);
    return LinkEnd::kReplied;
  }
  const bool quiet = WaitForQuietLine(clock, *this, codec.lineGapUs(device_.baudRateIndex),
                                      options.timeoutUs, quietSinceUs_, observer);
  return quiet ? LinkEnd::kReplied : LinkEnd::kCancelled;
}

ReplyWait SerialLineTransport::WaitForReply(const Codec& codec, const ExchangeOptions&,
                                            size_t requestBytes, int64_t deadlineUs) {
  Clock& clock = line_.LineClock();
  if (paced_) {
    polled_.emplace(clock);
    return {*polled_, nullptr};
  }
  // The timeout runs from the end of the request on the wire.
  const int64_t onWire =
      static_cast<int64_t>(requestBytes) * CharacterUs(device_.baudRateIndex);
  event_.emplace(clock, deadlineUs - clock.MonotonicUs() + onWire,
                 codec.lineGapUs(device_.baudRateIndex),
                 codec.timedByLine ? codec.replyExtent : nullptr);
  return {*event_, codec.replyExtent};
}

LinkEnd SerialLineTransport::Finish(ReceiveEnd end, NetError&) {
  // A line that answered stays open for the next exchange; after a timeout,
  // Esc or a broken reply the port is given up, as classic timing does.
  line_.Done(end == ReceiveEnd::kComplete || end == ReceiveEnd::kQuiet);
  return LinkEnd::kReplied;
}

}  // namespace quorvant
