// A run of values in register or bit cells, and each value as text in the
// number formats a table steps through, for every output that shows values
// (the poll's screen, pipe line and csv file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "values/register_buffer.h"
#include "values/wide_values.h"

namespace quorvant {

// The number formats of a table, in the order the format key steps through
// them. Hex and binary show the bit pattern of the value (its bytes in the
// value's order), signed the value read as the signed type of its width;
// bits are 0 or 1 in every format.
enum class NumberFormat : uint8_t { kDecimal, kHex, kBinary, kSigned };
NumberFormat NextFormat(NumberFormat format);

// The cells of a run: `count` values of the layout from `address` on. Bits
// and plain registers take one cell a value.
struct CellRange {
  int type = kHreg;   // RegisterType
  int address = 1;
  int count = 1;
  ValueLayout layout;  // registers only
  bool typed = false;  // a type word was given

  bool Bits() const { return type == kDinp || type == kCoil; }
  int Step() const { return Bits() ? 1 : RegisterCount(layout.type); }
  int Cells() const { return count * Step(); }
  int AddressOf(int value) const { return address + value * Step(); }
};

// Value `value` of the range's cells as text in the format; "-" when the
// cells do not hold it.
std::string ValueText(const CellRange& range, std::span<const uint16_t> cells, int value,
                      NumberFormat format);
// The most characters a value of the range takes in the format.
int ValueWidth(const CellRange& range, NumberFormat format);
// The number a value stands for, as the format reads it: hex and binary
// follow the unsigned pattern, signed the signed type of the width; floats
// stay floats. Nothing for NaN, the infinities and cells that do not hold it.
std::optional<double> ValueNumber(const CellRange& range, std::span<const uint16_t> cells,
                                  int value, NumberFormat format);

}  // namespace quorvant
