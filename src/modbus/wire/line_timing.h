// Character times of a serial line. A character is 11 bits (start, eight
// data, parity or a second stop bit, stop) whatever the line's settings, as
// Modbus counts them; above 19200 baud the silences are fixed instead.
#pragma once

#include <cstdint>

namespace quorvant {

// The baud rates of a device entry, by its stored index.
constexpr int64_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The gap allowed between two characters of an ASCII frame.
constexpr int64_t kAsciiGapUs = 1'000'000;

// One character at the line's baud rate (index into kBaudRates).
int64_t CharacterUs(int baudRateIndex);
// 1.5 and 3.5 character times; 750 us and 1750 us above 19200 baud.
int64_t SilenceT15Us(int baudRateIndex);
int64_t SilenceT35Us(int baudRateIndex);

}  // namespace quorvant
