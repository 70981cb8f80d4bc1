// Points of a register map: their cells, raw and scaled value texts, and the
// way back from a shown value to the cells.
#include "modbus/map/map_point.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "values/value_table.h"

namespace quorvant {

namespace {

bool IsFloat(ValueType type) { return type == ValueType::kF32 || type == ValueType::kF64; }
bool IsSigned(ValueType type) {
  return type == ValueType::kS16 || type == ValueType::kS32 || type == ValueType::kS64;
}

// The smallest and largest raw integer of the type.
long double LowestRaw(ValueType type) {
  // A signed type gives one bit to the sign: s16 starts at -2^15 = -32768, s32 at -2^31.
  return IsSigned(type) ? -std::ldexp(1.0L, 16 * RegisterCount(type) - 1) : 0.0L;
}
long double HighestRaw(ValueType type) {
  // The same sign bit is taken off here, so u16 ends at 2^16 - 1 = 65535 and s16 at 32767. For u64
  // the result 2^64 - 1 needs all 64 bits a long double holds.
  const int bits = 16 * RegisterCount(type) - (IsSigned(type) ? 1 : 0);
  return std::ldexp(1.0L, bits) - 1;
}

// Text registers swap their two characters in the byte-swapped orders.
bool SwapsText(const MapPoint& p) {
  return p.layout.order == WordOrder::kBadc || p.layout.order == WordOrder::kDcba;
}

long double RawNumber(const MapPoint& p, std::span<const uint16_t> cells) {
  // Decoded text back to a number: exact for every integer (a long double
  // holds 64 bits), the float itself for the float types.
  return ReadReal(DecodeValue(p.layout, cells), 0);
}

// The integer text of a raw value already rounded and within the type.
std::string IntegerText(long double raw) {
  // The longest integer within any of the types has 20 digits, so the buffer has room to spare.
  // "%.0Lf" writes neither a point nor an exponent, which leaves plain integer text for
  // EncodeValue.
  char text[64];
  std::snprintf(text, sizeof text, "%.0Lf", raw);
  return text;
}

std::optional<std::vector<uint16_t>> EncodeNumber(const MapPoint& p, std::string_view text) {
  if (!p.Scaled()) {
    // As let takes it: exact integers, hexadecimal bit patterns, floats.
    if (auto cells = EncodeValue(p.layout, text)) return cells;
    // Only integers go on to the rounding below, so "12.6" can still become 13 in an s16. A float
    // text refused here stays refused.
    if (IsFloat(p.layout.type)) return std::nullopt;
  }
  auto real = RealText(text);
  if (!real) return std::nullopt;
  const long double value = ReadReal(*real, NAN);
  if (std::isnan(value) && !IsFloat(p.layout.type)) return std::nullopt;
  // The inverse of the sum in ScaledText: with scale 0.1 and offset -40, "-12.3" gives (-12.3 +
  // 40) / 0.1 = 277.
  const long double raw = (value - p.offset) / p.scale;
  if (IsFloat(p.layout.type)) {
    // NaN and the infinities go over as words, since printf would spell them its own way.
    if (std::isnan(raw)) return EncodeValue(p.layout, "Nan");
    if (std::isinf(raw)) return EncodeValue(p.layout, raw > 0 ? "Inf" : "-Inf");
    char digits[64];
    // 21 significant digits are enough to carry a 64-bit mantissa through text without loss.
    std::snprintf(digits, sizeof digits, "%.21Lg", raw);
    return EncodeValue(p.layout, digits);
  }
  // An integer type has no cells for an infinity; NaN was turned away above.
  if (!std::isfinite(raw)) return std::nullopt;
  const long double rounded = std::nearbyint(raw);
  // The range is checked after rounding, so 32767.4 still fits an s16 as 32767, while 6553.6 at
  // scale 0.1 becomes 65536 and is refused for a u16.
  if (rounded < LowestRaw(p.layout.type) || rounded > HighestRaw(p.layout.type))
    return std::nullopt;
  return EncodeValue(p.layout, IntegerText(rounded));
}

// `decimals` digits after the point; no sign before a value that rounds to 0.
std::string FixedText(long double value, int decimals) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*Lf", decimals, value);
  std::string out(text);
  // Only minus signs, zeros and the point in the text mean that it shows zero: "-0.00" loses its
  // sign, "-0.01" keeps it. ScaledText sends only finite values here.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::optional<std::vector<uint16_t>> EncodeText(const MapPoint& p, std::string_view text) {
  const size_t room = 2 * static_cast<size_t>(p.size);
  // A NUL inside the text is refused because DecodeText ends at the first one, and the rest would
  // not come back.
  if (text.size() > room || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Starting from zeros clears the tail of a longer text that stood in the registers before.
  std::vector<uint16_t> cells(static_cast<size_t>(p.size), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // Even characters go to the high byte, and the swapped orders turn that round: "AB" is 0x4142
    // in abcd and 0x4241 in badc.
    const bool high = (i % 2 == 0) != SwapsText(p);
    cells[i / 2] |= static_cast<uint16_t>(high ? byte << 8 : byte);
  }
  return cells;
}

std::string DecodeText(const MapPoint& p, std::span<const uint16_t> cells) {
  std::string text;
  for (uint16_t cell : cells) {
    const char first = static_cast<char>(SwapsText(p) ? cell & 0xFF : cell >> 8);
    const char second = static_cast<char>(SwapsText(p) ? cell >> 8 : cell & 0xFF);
    // Each half is tested on its own, so a text of odd length ends inside a register: 0x4300 gives
    // "C" and stops. A text that fills its registers has no NUL and ends with the cells.
    if (first == '\0') break;
    text += first;
    if (second == '\0') break;
    text += second;
  }
  return text;
}

}  // namespace

int MapPoint::Cells() const {
  switch (kind) {
    case PointKind::kNumber:
      return RegisterCount(layout.type);
    case PointKind::kText:
      return size;
    default:
      return 1;
  }
}

std::string PointTypeWord(const MapPoint& p) {
  switch (p.kind) {
    case PointKind::kBool:
      return "bool";
    case PointKind::kBit:
      return "bit" + std::to_string(p.size);
    case PointKind::kText:
      return "text" + std::to_string(p.size);
    case PointKind::kNumber:
      break;
  }
  // The enum value is the index, so the word table must keep the order of ValueType.
  return kValueTypeWords[static_cast<int>(p.layout.type)];
}

std::string PointOrderWord(const MapPoint& p) {
  return kWordOrderWords[static_cast<int>(p.layout.order)];
}

std::vector<uint16_t> PointCells(const RegisterBuffer& r, const MapPoint& p) {
  std::vector<uint16_t> cells;
  for (int a = p.address; a <= p.LastAddress() && RegisterBuffer::ValidAddress(a); ++a) {
    switch (p.table) {
      case kDinp: cells.push_back(r.dinp[a] != 0); break;
      case kCoil: cells.push_back(r.coil[a] != 0); break;
      case kIreg: cells.push_back(r.ireg[a]); break;
      // Any table but the three above means the holding registers, here as in StorePointCells, so
      // that both reach the same cells.
      default: cells.push_back(r.hreg[a]); break;
    }
  }
  // A point always lies within the buffer; this only guards the decoders.
  cells.resize(static_cast<size_t>(p.Cells()), 0);
  return cells;
}

void StorePointCells(RegisterBuffer& r, const MapPoint& p, std::span<const uint16_t> cells) {
  int a = p.address;
  for (uint16_t cell : cells) {
    // Cells past the end of the buffer are dropped. The number written is that of the span, not
    // that of p.Cells().
    if (!RegisterBuffer::ValidAddress(a)) return;
    switch (p.table) {
      case kDinp: r.dinp[a] = cell != 0; break;
      case kCoil: r.coil[a] = cell != 0; break;
      case kIreg: r.ireg[a] = cell; break;
      default: r.hreg[a] = cell; break;
    }
    ++a;
  }
}

std::string RawText(const MapPoint& p, std::span<const uint16_t> cells) {
  // Too few cells give an empty text; the cells[0] and first() below rely on this check.
  if (cells.size() < static_cast<size_t>(p.Cells())) return {};
  switch (p.kind) {
    case PointKind::kBool:
      return cells[0] ? "1" : "0";
    case PointKind::kBit:
      return (cells[0] >> p.size) & 1 ? "1" : "0";
    case PointKind::kText:
      return DecodeText(p, cells.first(static_cast<size_t>(p.size)));
    case PointKind::kNumber:
      break;
  }
  return DecodeValue(p.layout, cells);
}

std::string ScaledText(const MapPoint& p, std::span<const uint16_t> cells) {
  if (p.kind != PointKind::kNumber || cells.size() < static_cast<size_t>(p.Cells()))
    return RawText(p, cells);
  const auto own = cells.first(static_cast<size_t>(p.Cells()));
  // An unscaled point without fixed decimals skips the arithmetic and keeps its exact raw text.
  if (p.decimals < 0 && !p.Scaled()) return RawText(p, own);
  const long double value = RawNumber(p, own) * p.scale + p.offset;
  // NaN and infinities come before the decimals, so a point with 3 decimals still shows "Nan".
  if (!std::isfinite(value)) return FormatReal(value);
  if (p.decimals >= 0) return FixedText(value, p.decimals);
  if (p.layout.type != ValueType::kF32) return FormatReal(value);
  // The fewest digits that store the same float again: a float holds about
  // seven digits, the rest would be noise of its binary form (0.0015 x 1000
  // shown as 1.50000001303852).
  const std::vector<uint16_t> same(own.begin(), own.end());
  char digits[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*Lg", precision, value);
    // The text tried is the very text returned, after FormatReal. For 0.0015 x 1000 one digit
    // gives "2", which stores 0.002 and fails; two digits give "1.5", which stores the same cells.
    std::string text = FormatReal(ReadReal(digits, value));
    // A text EncodeNumber refuses compares unequal too, and the next precision is tried.
    if (EncodeNumber(p, text) == same) return text;
  }
  return FormatReal(value);
}

std::optional<std::vector<uint16_t>> EncodePoint(const MapPoint& p, std::string_view text,
                                                 std::span<const uint16_t> current) {
  switch (p.kind) {
    case PointKind::kNumber:
      return EncodeNumber(p, text);
    case PointKind::kText:
      return EncodeText(p, text);
    case PointKind::kBool:
    case PointKind::kBit:
      break;
  }
  auto bit = ReadBitWord(text);
  if (!bit) return std::nullopt;
  if (p.kind == PointKind::kBool) return std::vector<uint16_t>{static_cast<uint16_t>(*bit)};
  const uint16_t mask = static_cast<uint16_t>(1u << p.size);
  // Without `current` the other 15 bits are taken as 0, so a caller that wants to keep them must
  // pass the register's present value.
  const uint16_t now = current.empty() ? 0 : current[0];
  // Setting bit 3 in 0x8001 gives 0x8009; clearing it in 0xFFFF gives 0xFFF7.
  return std::vector<uint16_t>{static_cast<uint16_t>(*bit ? now | mask : now & ~mask)};
}

std::pair<long double, long double> PointBounds(const MapPoint& p) {
  if (IsFloat(p.layout.type)) {
    const long double top = p.layout.type == ValueType::kF32 ? 3.40282346638528859812e38L
                                                             : 1.79769313486231570815e308L;
    // The raw range of a float is symmetric about 0, so the absolute scale alone keeps low <=
    // high.
    return {-top * std::fabs(p.scale) + p.offset, top * std::fabs(p.scale) + p.offset};
  }
  long double low = LowestRaw(p.layout.type) * p.scale + p.offset;
  long double high = HighestRaw(p.layout.type) * p.scale + p.offset;
  // Integer ranges are not symmetric, so a negative scale needs a swap: s16 x -2 turns -32768 into
  // 65536 and 32767 into -65534.
  if (low > high) std::swap(low, high);
  return {low, high};
}

std::string PointRangeText(const MapPoint& p) {
  switch (p.kind) {
    case PointKind::kBool:
    case PointKind::kBit:
      return " 0 L FALSE 1 H TRUE";
    case PointKind::kText:
      return {};
    case PointKind::kNumber:
      break;
  }
  std::string lo, hi;
  if (!IsFloat(p.layout.type) && !p.Scaled()) {
    // Exact over 64 bits.
    const int bits = 16 * RegisterCount(p.layout.type);
    if (IsSigned(p.layout.type)) {
      // The magnitude is built unsigned and the sign put before it, because 2^63 does not fit an
      // int64_t.
      lo = "-" + std::to_string(uint64_t{1} << (bits - 1));
      hi = std::to_string((uint64_t{1} << (bits - 1)) - 1);
    } else {
      lo = "0";
      // Shifting a 64-bit value by 64 is undefined, so the full width takes the constant.
      hi = std::to_string(bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
    }
  } else {
    const auto [low, high] = PointBounds(p);
    lo = FormatReal(low);
    hi = FormatReal(high);
  }
  // "-16394 to 16373.5" reads better than "-16394-16373.5".
  return " " + lo + (lo[0] == '-' ? " to " : "-") + hi;
}

}  // namespace quorvant
