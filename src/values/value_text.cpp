// Value texts and widths in the number formats, and the number a value
// stands for.
#include "values/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvant {

namespace {

// FormatReal writes at most 15 digits, a sign, a point and "E-308", or a
// fixed number as long as "-0.0000123456789012345".
constexpr int kRealWidth = 22;

// A register holds 16 bits, so the register count of a type fixes its width.
int Bits(ValueType type) { return 16 * RegisterCount(type); }

bool IsFloat(ValueType type) { return type == ValueType::kF32 || type == ValueType::kF64; }

// The unsigned or signed type of the width of `type`.
ValueType IntegerOfWidth(ValueType type, bool isSigned) {
  switch (RegisterCount(type)) {
    case 1:
      return isSigned ? ValueType::kS16 : ValueType::kU16;
    case 2:
      return isSigned ? ValueType::kS32 : ValueType::kU32;
    default:
      return isSigned ? ValueType::kS64 : ValueType::kU64;
  }
}

// The pattern has to fit the given width: hex pads to it but does not cut, while binary writes
// exactly that many digits, highest bit first.
std::string PatternText(uint64_t pattern, int bits, NumberFormat format) {
  std::string out;
  if (format == NumberFormat::kHex) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", bits / 4, static_cast<unsigned long long>(pattern));
    return buf;
  }
  for (int bit = bits - 1; bit >= 0; --bit) out += (pattern >> bit) & 1 ? '1' : '0';
  return out;
}

}  // namespace

NumberFormat NextFormat(NumberFormat format) {
  // The 4 is the number of NumberFormat values and has to follow the enum; it wraps kSigned (3)
  // back to kDecimal (0).
  return static_cast<NumberFormat>((static_cast<int>(format) + 1) % 4);
}

std::string ValueText(const CellRange& range, std::span<const uint16_t> cells, int value,
                      NumberFormat format) {
  // Values are counted from 0 and cells are taken Step() at a time: value 1 of a 32-bit run starts
  // at cell 2 and needs cells 2 and 3.
  const size_t at = static_cast<size_t>(value * range.Step());
  if (at + static_cast<size_t>(range.Step()) > cells.size()) return "-";
  if (range.Bits()) return cells[at] ? "1" : "0";
  const ValueLayout layout = range.layout;
  std::span<const uint16_t> own = cells.subspan(at);
  switch (format) {
    case NumberFormat::kDecimal:
      break;
    case NumberFormat::kSigned:
      // Floats have no signed variant, so they leave the switch and are decoded as in decimal.
      if (IsFloat(layout.type)) break;
      return DecodeValue({IntegerOfWidth(layout.type, true), layout.order}, own);
    case NumberFormat::kHex:
    case NumberFormat::kBinary: {
      // Decoding as an unsigned integer of the same width applies the word order before the bits
      // are shown. With kBadc, register 1234 hex decodes to 13330, which prints as "3412". A float
      // gives its raw bits the same way: 230.5 shows as "43668000".
      std::string pattern = DecodeValue({IntegerOfWidth(layout.type, false), layout.order}, own);
      return PatternText(std::strtoull(pattern.c_str(), nullptr, 10), Bits(layout.type), format);
    }
  }
  return DecodeValue(layout, own);
}

int ValueWidth(const CellRange& range, NumberFormat format) {
  if (range.Bits()) return 1;
  const ValueType type = range.layout.type;
  const int bits = Bits(type);
  switch (format) {
    case NumberFormat::kHex:
      return bits / 4;
    case NumberFormat::kBinary:
      return bits;
    case NumberFormat::kSigned:
      // Room for the longest negative number: "-32768" takes 6, "-2147483648" takes 11 and
      // "-9223372036854775808" takes 20.
      if (!IsFloat(type)) return bits == 16 ? 6 : bits == 32 ? 11 : 20;
      break;
    case NumberFormat::kDecimal:
      break;
  }
  switch (type) {
    case ValueType::kS16:
      return 6;
    case ValueType::kU16:
      return 5;
    case ValueType::kS32:
      return 11;
    case ValueType::kU32:
      return 10;
    case ValueType::kS64:
    case ValueType::kU64:
      // The two 64-bit types share a width: the sign and 19 digits of one are as long as the 20
      // digits of the other.
      return 20;
    case ValueType::kF32:
    case ValueType::kF64:
      break;
  }
  return kRealWidth;
}

std::optional<double> ValueNumber(const CellRange& range, std::span<const uint16_t> cells,
                                  int value, NumberFormat format) {
  const size_t at = static_cast<size_t>(value * range.Step());
  if (at + static_cast<size_t>(range.Step()) > cells.size()) return std::nullopt;
  if (range.Bits()) return cells[at] ? 1.0 : 0.0;
  ValueLayout layout = range.layout;
  // Decimal keeps the declared type. A kS16 cell of FFFF therefore counts as -1 in decimal and
  // signed, but as 65535 in hex and binary.
  if (!IsFloat(layout.type) && format != NumberFormat::kDecimal)
    layout.type = IntegerOfWidth(layout.type, format == NumberFormat::kSigned);
  // The number is read back from the decoded text as a double, so 64-bit integers beyond 2^53 are
  // rounded: 9007199254740993 becomes 9007199254740992.
  double x = std::strtod(DecodeValue(layout, cells.subspan(at)).c_str(), nullptr);
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace quorvant
