// The serial port layer: one port open at a time, byte reception from a
// receive ring that never blocks, and paced transmission.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "modbus/link/waiter.h"

namespace quorvant {

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens the port named by the device entry with its line settings (indexes as
  // stored in a device entry). False when the name is refused or cannot be opened.
  virtual bool OpenPort(const std::string& name, int baudRateIndex, int dataBits,
                        int parityIndex, int stopBits) = 0;
  virtual void ClosePort() = 0;
  virtual bool DataAvailable() = 0;
  virtual bool TransmitterReady() = 0;
  // The oldest unread byte; does not move the read position when none is there.
  virtual uint8_t ReadByte() = 0;
  // Sends at most 255 bytes, pausing 10 ms after each one.
  virtual void WriteText(std::string_view bytes) = 0;

  // Fast timing: the bytes in one write (any length), without the pauses.
  virtual void WriteFrame(std::string_view bytes) = 0;
  // Waits until a received byte can be read, an item of `also` is ready (the
  // keys, in the same wait) or `timeoutUs` has passed, with no processor
  // kept busy meanwhile; true when a byte is there.
  virtual bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) = 0;
  // For the ports opened from now on: received bytes are read from the
  // device when they are asked for (DataAvailable, WaitReceived), with no
  // reader in the background. Fast timing asks for it: a byte then costs no
  // hand-over between threads.
  virtual void ReadOnDemand(bool) {}
  // The open port in the kernel's RS-485 mode: RTS on while sending, held
  // `rtsBeforeUs` before the first bit and `rtsAfterUs` after the last.
  // False when the device refuses it (a pseudo-terminal, an adapter without
  // it), and on a port that has no such mode.
  virtual bool Rs485(int /*rtsBeforeUs*/, int /*rtsAfterUs*/) { return false; }
};

// Fast timing keeps the port of the last exchange open while it is used:
// the device name and line settings it was opened with, and when the last
// exchange on it ended.
struct KeptPort {
  bool open = false;
  std::string name;
  uint8_t baudRateIndex = 0;
  uint8_t dataBits = 0;
  uint8_t parityIndex = 0;
  uint8_t stopBits = 0;
  int64_t lastUseUs = 0;  // the end of the last exchange on it
};

}  // namespace quorvant
