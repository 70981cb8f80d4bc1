// The line's port: its own device name, RS-485 mode and echo.
#include "site/line_port.h"

#include <chrono>

namespace quorvant {

// Wraps a serial port so that its reader sees replies without the echo of what was sent. Writes
// add their bytes to the expected echo, and both reading calls and the wait first strip what has
// arrived of it. Opening resets that state, so an earlier session's echo cannot swallow new bytes.
bool LinePort::OpenPort(const std::string&, int baudRateIndex, int dataBits, int parityIndex,
                        int stopBits) {
  echo_.clear();
  heard_ = 0;
  kept_ = -1;
  rs485Refused_ = false;
  if (!port_->OpenPort(line_.port, baudRateIndex, dataBits, parityIndex, stopBits)) return false;
  if (line_.rs485 && !port_->Rs485(line_.rtsBeforeUs, line_.rtsAfterUs)) {
    port_->ClosePort();
    rs485Refused_ = true;
    return false;
  }
  return true;
}

void LinePort::DropEcho() {
  while (heard_ < echo_.size() && port_->DataAvailable()) {
    const uint8_t b = port_->ReadByte();
    // With 01 03 sent and 01 83 02 heard, 01 is dropped, 83 is kept, and the reader gets 83 02.
    if (b != static_cast<uint8_t>(echo_[heard_])) {
      // Not the echo (or a garbled one): the reply begins here.
      kept_ = b;
      echo_.clear();
      heard_ = 0;
      return;
    }
    ++heard_;
  }
  if (heard_ == echo_.size()) {
    echo_.clear();
    heard_ = 0;
  }
}

bool LinePort::DataAvailable() {
  DropEcho();
  // While part of the echo is outstanding, nothing counts as available.
  return kept_ >= 0 || (echo_.empty() && port_->DataAvailable());
}

uint8_t LinePort::ReadByte() {
  DropEcho();
  if (kept_ >= 0) {
    const auto b = static_cast<uint8_t>(kept_);
    kept_ = -1;
    return b;
  }
  return echo_.empty() ? port_->ReadByte() : 0;
}

void LinePort::WriteText(std::string_view bytes) {
  if (line_.echo) echo_.append(bytes);
  port_->WriteText(bytes);
}

void LinePort::WriteFrame(std::string_view bytes) {
  if (line_.echo) echo_.append(bytes);
  port_->WriteFrame(bytes);
}

bool LinePort::WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point end = Steady::now() + std::chrono::microseconds(timeoutUs);
  for (;;) {
    if (DataAvailable()) return true;
    const int64_t left =
        std::chrono::duration_cast<std::chrono::microseconds>(end - Steady::now()).count();
    // An arrival that was only echo loops again with the time left, so it neither ends the wait
    // nor extends the deadline.
    if (left <= 0 || !port_->WaitReceived(left, also)) return DataAvailable();
  }
}

}  // namespace quorvant
