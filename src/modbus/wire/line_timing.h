// Character times of a serial line. A character is 11 bits (start, eight
// data, parity or a second stop bit, stop) whatever the line's settings, as
// Modbus counts them; above 19200 baud the silences are fixed instead.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

namespace quorvant {

// The one table of baud rates: a device entry stores an index into it; the
// word names the rate in set, get and the settings files.
struct BaudRate {
  int64_t bitsPerSecond;
  const char* word;
};
constexpr BaudRate kBaudRates[] = {{1200, "1200"},   {2400, "2400"},   {4800, "4800"},
                                   {9600, "9600"},   {19200, "19200"}, {38400, "38400"},
                                   {57600, "57600"}, {115200, "115200"}};
constexpr int kBaudRateCount = static_cast<int>(std::size(kBaudRates));
// The words alone, as the parameter checks list them.
constexpr std::array<const char*, std::size(kBaudRates)> kBaudRateWords = [] {
  std::array<const char*, std::size(kBaudRates)> words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = kBaudRates[i].word;
  return words;
}();

// The gap allowed between two characters of an ASCII frame.
constexpr int64_t kAsciiGapUs = 1'000'000;

// One character at the line's baud rate (index into kBaudRates).
int64_t CharacterUs(int baudRateIndex);
// 1.5 and 3.5 character times; 750 us and 1750 us above 19200 baud.
int64_t SilenceT15Us(int baudRateIndex);
int64_t SilenceT35Us(int baudRateIndex);

}  // namespace quorvant
