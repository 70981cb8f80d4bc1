// Character times of a serial line.
#include "modbus/wire/line_timing.h"

#include <iterator>

namespace quorvant {

namespace {

constexpr int kRates = kBaudRateCount;
constexpr int kFirstFixedIndex = 5;  // 38400 and above
constexpr int64_t kBitsPerCharacter = 11;

// A stored index outside the table (a loaded file) counts as 9600 baud.
int64_t Baud(int index) { return index >= 0 && index < kRates ? kBaudRates[index].bitsPerSecond : 9600; }

int64_t Characters(int baudRateIndex, int64_t halfCharacters) {
  // Rounded up, so that a silence is never taken for shorter than it is.
  int64_t bits = kBitsPerCharacter * halfCharacters * 1'000'000;
  int64_t baud2 = 2 * Baud(baudRateIndex);
  return (bits + baud2 - 1) / baud2;
}

bool Fixed(int index) { return index >= kFirstFixedIndex && index < kRates; }

}  // namespace

int64_t CharacterUs(int baudRateIndex) { return Characters(baudRateIndex, 2); }

int64_t SilenceT15Us(int baudRateIndex) {
  return Fixed(baudRateIndex) ? 750 : Characters(baudRateIndex, 3);
}

int64_t SilenceT35Us(int baudRateIndex) {
  return Fixed(baudRateIndex) ? 1750 : Characters(baudRateIndex, 7);
}

}  // namespace quorvant
