// The serial port layer: one port open at a time, byte reception from a
// receive ring that never blocks, and paced transmission.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // Waits until a received byte can be read or `timeoutUs` has passed, with no
  // processor kept busy meanwhile; true when a byte is there.
  virtual bool WaitReceived(int64_t timeoutUs) = 0;
};

}  // namespace quorvant
