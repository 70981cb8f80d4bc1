// The serial port on a Linux host (placeholder: every name is refused).
#include "modbus/serial_port.h"

namespace quorvant {

namespace {

class RefusingSerialPort : public SerialPort {
 public:
  bool OpenPort(const std::string&, int, int, int, int) override { return false; }
  void ClosePort() override {}
  bool DataAvailable() override { return false; }
  bool TransmitterReady() override { return false; }
  uint8_t ReadByte() override { return 0; }
  void WriteText(std::string_view) override {}
};

}  // namespace

std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>&) {
  return std::make_unique<RefusingSerialPort>();
}

}  // namespace quorvant
