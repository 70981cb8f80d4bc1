// CRC-16 and LRC, the frame checks of the two serial framings and the
// calculator's mkcrc and mklrc, and the hex text helpers of ASCII framing, the
// echo and the logs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

// CRC-16 of Modbus RTU: reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR; sent low byte first. Check value: "123456789" gives 0x4B37.
uint16_t Crc16(std::string_view bytes);
uint16_t Crc16(const std::vector<uint8_t>& bytes);
// True when `frame` ends in the Crc16 of the bytes before it, low byte
// first: the one check of an RTU frame.
bool EndsWithCrc16(std::string_view frame);

// n lower-case hexadecimal digits of the low 4*n bits of value.
std::string HexWord(int n, uint16_t value);
// The bytes spelled by hex digit pairs; nothing for an odd, empty or
// non-hexadecimal text.
std::optional<std::vector<uint8_t>> HexToBytes(std::string_view text);
// Modbus ASCII LRC: two's complement of the low 8 bits of the byte sum.
uint8_t Lrc(std::span<const uint8_t> bytes);
// Lrc of HexToBytes(text); nothing when the text is not hex pairs.
std::optional<uint8_t> Lrc(std::string_view hexText);
// True when the last byte of `message` is the Lrc of the bytes before it: the
// one check of a decoded ASCII frame.
bool EndsWithLrc(std::span<const uint8_t> message);

// The one hex dump: each byte as two upper-case hexadecimal digits, a blank
// between two ("B4 FF").
std::string HexPairs(std::span<const uint8_t> bytes);
std::string HexPairs(std::string_view bytes);
// The same with a blank after every byte ("41 0D "), as the echo writes it.
std::string HexEcho(std::string_view bytes);

}  // namespace quorvant
