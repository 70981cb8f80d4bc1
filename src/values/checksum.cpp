// CRC-16 and LRC.
#include "values/checksum.h"

#include <array>

namespace quorvant {

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1 && kCrcTable[255] == 0x4040);

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint16_t Crc16(std::string_view bytes) {
  uint16_t crc = 0xFFFF;
  for (char c : bytes) crc = (crc >> 8) ^ kCrcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFF];
  return crc;
}

uint16_t Crc16(const std::vector<uint8_t>& bytes) {
  return Crc16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string HexWord(int n, uint16_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(n), '0');
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::optional<std::vector<uint8_t>> HexToBytes(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

bool EndsWithCrc16(std::string_view frame) {
  if (frame.size() < 2) return false;
  const uint16_t crc = Crc16(frame.substr(0, frame.size() - 2));
  return static_cast<uint8_t>(frame[frame.size() - 2]) == (crc & 0xFF) &&
         static_cast<uint8_t>(frame[frame.size() - 1]) == (crc >> 8);
}

uint8_t Lrc(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
  return static_cast<uint8_t>(((sum ^ 0xFF) + 1) & 0xFF);
}

std::optional<uint8_t> Lrc(std::string_view hexText) {
  auto bytes = HexToBytes(hexText);
  if (!bytes) return std::nullopt;
  return Lrc(*bytes);
}

bool EndsWithLrc(std::span<const uint8_t> message) {
  return !message.empty() && Lrc(message.first(message.size() - 1)) == message.back();
}

// Written in place: the traffic log and the echo show every frame so.
std::string HexPairs(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (bytes.empty()) return {};
  std::string out(bytes.size() * 3 - 1, ' ');
  char* at = out.data();
  for (uint8_t b : bytes) {
    at[0] = kDigits[b >> 4];
    at[1] = kDigits[b & 0xF];
    at += 3;
  }
  return out;
}

std::string HexPairs(std::string_view bytes) {
  return HexPairs(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string HexEcho(std::string_view bytes) {
  return bytes.empty() ? std::string() : HexPairs(bytes) + " ";
}

}  // namespace quorvant
