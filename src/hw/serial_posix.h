// The serial port on a POSIX host: a terminal device in raw mode, taken for
// this process alone, with a background reader feeding the receive ring.
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "modbus/link/serial_port.h"
#include "shell/clock.h"

namespace quorvant {

// The host device of a port name: COM1..COM4 (any letter case, characters
// after the digit ignored) through `comDevices`, a name beginning with "/"
// as it is; empty when the name is refused.
std::string HostDeviceName(std::string_view name, const std::array<std::string, 4>& comDevices);

// `base` turned into raw 8-bit-clean mode with the stored line settings (no
// flow control, receiver on, modem lines ignored, no parity check or strip
// on input, so bytes arrive as received). False when a setting lies outside
// its table.
bool MakeLineTermios(const termios& base, int baudRateIndex, int dataBits, int parityIndex,
                     int stopBits, termios& out);

// Received bytes, single producer (the reader thread moves only `head`) and
// single consumer (the command thread moves only `tail`). The indexes run
// freely and are taken modulo the size, so all 8192 slots can hold a byte.
// When the ring is full the newest bytes are dropped: the unread ones stay.
class ReceiveRing {
 public:
  static constexpr uint32_t kSize = 8192;
  bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed); }
  // Reader side.
  void Push(const uint8_t* bytes, size_t n);
  // Command side: the oldest byte, or 0 without moving when empty.
  uint8_t Pop();

 private:
  std::array<uint8_t, kSize> slots_{};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
};

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort(const std::array<std::string, 4>& comDevices, Clock& clock);
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool OpenPort(const std::string& name, int baudRateIndex, int dataBits, int parityIndex,
                int stopBits) override;
  void ClosePort() override;
  bool DataAvailable() override;
  bool TransmitterReady() override;
  uint8_t ReadByte() override { return ring_.Pop(); }
  void WriteText(std::string_view bytes) override;
  void WriteFrame(std::string_view bytes) override;
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override;
  void ReadOnDemand(bool on) override { onDemandNext_ = on; }
  bool Rs485(int rtsBeforeUs, int rtsAfterUs) override;

  // The device's settings as read back after opening (a host may take a
  // setting only in part: a pseudo-terminal keeps 8 data bits, no parity).
  const termios& AppliedTermios() const { return applied_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void ReaderLoop();
  // On demand: moves what the device holds into the ring, without waiting.
  void ReadNow();
  bool SendByte(uint8_t byte);
  void StopReader();
  void Release();

  const std::array<std::string, 4>& comDevices_;
  Clock& clock_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on this pipe ends the reader's poll
  int received_ = -1;       // eventfd the reader signals after moving bytes
  termios saved_{};
  termios applied_{};
  std::atomic<bool> failed_{false};  // hang-up or I/O error seen
  bool onDemandNext_ = false;        // for the next OpenPort
  bool onDemand_ = false;            // this port: no reader thread
  std::chrono::steady_clock::time_point sentAt_{};  // the last WriteFrame
  std::thread reader_;
  ReceiveRing ring_;
};

std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>& comDevices,
                                               Clock& clock);

}  // namespace quorvant
