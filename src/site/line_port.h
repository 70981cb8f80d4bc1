// The port of a site's serial line, around the host's: it opens the line's
// device whatever name the exchange asks for (a path longer than a
// connection's entry holds), puts it in the kernel's RS-485 mode when the
// line asks for it, and drops the echo of what was sent before the reply
// is read, for adapters that hear themselves.
#pragma once

#include <memory>
#include <string>

#include "modbus/link/serial_port.h"
#include "site/site_file.h"

namespace quorvant {

class LinePort : public SerialPort {
 public:
  LinePort(std::unique_ptr<SerialPort> port, const SiteLine& line)
      : port_(std::move(port)), line_(line) {}

  // A port whose RS-485 mode is refused is closed again: the line does not
  // send without direction control.
  bool OpenPort(const std::string& name, int baudRateIndex, int dataBits, int parityIndex,
                int stopBits) override;
  void ClosePort() override { port_->ClosePort(); }
  bool DataAvailable() override;
  bool TransmitterReady() override { return port_->TransmitterReady(); }
  uint8_t ReadByte() override;
  void WriteText(std::string_view bytes) override;
  void WriteFrame(std::string_view bytes) override;
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override;
  void ReadOnDemand(bool on) override { port_->ReadOnDemand(on); }

  // The last open failed on the RS-485 mode alone.
  bool Rs485Refused() const { return rs485Refused_; }

 private:
  // Takes what has arrived of the echo; a byte that differs from it ends
  // the echo and is kept for the reader.
  void DropEcho();

  std::unique_ptr<SerialPort> port_;
  const SiteLine& line_;
  std::string echo_;  // sent, not yet heard back
  size_t heard_ = 0;  // of echo_
  int kept_ = -1;     // a byte read while dropping the echo that was not of it
  bool rs485Refused_ = false;
};

}  // namespace quorvant
