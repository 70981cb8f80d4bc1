// The local copy of the four Modbus data tables, addressed 1 to 9999.
#pragma once

#include <array>
#include <cstdint>

namespace quorvant {

constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 9999;

enum RegisterType { kDinp = 0, kCoil = 1, kIreg = 2, kHreg = 3 };
constexpr const char* kRegisterTypeWords[] = {"dinp", "coil", "ireg", "hreg"};

struct RegisterBuffer {
  // Index 0 is never used: there is no address 0.
  std::array<uint8_t, kLastAddress + 1> dinp{};  // bits; any non-zero byte is true
  std::array<uint8_t, kLastAddress + 1> coil{};
  std::array<uint16_t, kLastAddress + 1> ireg{};
  std::array<uint16_t, kLastAddress + 1> hreg{};

  static bool ValidAddress(long address) {
    return address >= kFirstAddress && address <= kLastAddress;
  }
};

}  // namespace quorvant
