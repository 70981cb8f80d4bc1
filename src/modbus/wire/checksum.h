// Frame checks of the two serial framings, and the hex text helpers of ASCII framing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

// CRC-16 of Modbus RTU: reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR; sent low byte first. Check value: "123456789" gives 0x4B37.
uint16_t Crc16(std::string_view bytes);
uint16_t Crc16(const std::vector<uint8_t>& bytes);

// n lower-case hexadecimal digits of the low 4*n bits of value.
std::string HexWord(int n, uint16_t value);
// The bytes spelled by hex digit pairs; nothing for an odd, empty or
// non-hexadecimal text.
std::optional<std::vector<uint8_t>> HexToBytes(std::string_view text);
// Modbus ASCII LRC: two's complement of the low 8 bits of the byte sum.
uint8_t Lrc(const std::vector<uint8_t>& bytes);
// Lrc of HexToBytes(text); nothing when the text is not hex pairs.
std::optional<uint8_t> Lrc(std::string_view hexText);

}  // namespace quorvant
