// The device, protocol and connection tables and the project name.
// Field order and widths match the records of the settings files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "modbus/wire/line_timing.h"

namespace quorvant {

// A text stored as a length byte and 15 character bytes.
struct ShortText {
  uint8_t length = 0;
  std::array<char, 15> chars{};

  std::string Str() const;  // the characters up to the length (at most 15)
  void Assign(const std::string& text);  // cut to 15 characters
};

struct DeviceEntry {
  uint8_t valid = 0;
  uint8_t deviceType = 0;  // 0 net, 1 ser
  ShortText deviceName;
  uint16_t port = 0;
  uint8_t baudRateIndex = 0;  // into kBaudRates
  uint8_t dataBits = 0;
  uint8_t parityIndex = 0;  // into kParityLetters
  uint8_t stopBits = 0;
};

struct ProtocolEntry {
  uint8_t valid = 0;
  uint8_t protocolType = 0;  // 0 ascii, 1 rtu, 2 tcp, 3 tls
  ShortText ipAddress;
  std::array<uint8_t, 2> reserved{};  // kept as loaded, written back unchanged
  int32_t uid = 0;
};

struct ConnectionEntry {
  uint8_t valid = 0;
  uint8_t device = 0;
  uint8_t protocol = 0;
};

enum class EntryKind { kDevice = 0, kProtocol = 1, kConnection = 2 };

constexpr int kTableSize = 8;
constexpr const char* kTableWords[] = {"dev", "pro", "con", "prj"};
constexpr const char* kDeviceTypeWords[] = {"net", "ser"};
constexpr char kParityLetters[] = {'e', 'n', 'o'};
constexpr const char* kProtocolWords[] = {"ascii", "rtu", "tcp", "tls"};
constexpr uint8_t kProtocolTcp = 2;
constexpr uint8_t kProtocolTls = 3;  // Modbus TCP inside TLS
// tcp and tls entries address an IP address (and may carry a unit id).
constexpr bool AddressesHost(uint8_t protocolType) {
  return protocolType == kProtocolTcp || protocolType == kProtocolTls;
}

struct ConnectionTables {
  std::array<DeviceEntry, kTableSize> devices{};
  std::array<ProtocolEntry, kTableSize> protocols{};
  std::array<ConnectionEntry, kTableSize> connections{};
};

}  // namespace quorvant
