// Values across registers: the bit pattern of a value split into 16-bit
// words in a word order, and value texts read and written by the
// calculator's number rules.
#include "values/wide_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

#include "values/value_table.h"

namespace quorvant {

namespace {

enum class Kind : uint8_t { kUnsigned, kSigned, kFloat };

struct TypeInfo {
  int registers;
  Kind kind;
};

constexpr TypeInfo kTypes[] = {
    {1, Kind::kSigned}, {1, Kind::kUnsigned}, {2, Kind::kSigned}, {2, Kind::kUnsigned},
    {2, Kind::kFloat},  {4, Kind::kSigned},   {4, Kind::kUnsigned}, {4, Kind::kFloat},
};
static_assert(std::size(kTypes) == std::size(kValueTypeWords));

const TypeInfo& Info(ValueType type) { return kTypes[static_cast<int>(type)]; }

int Bits(ValueType type) { return 16 * Info(type).registers; }

uint64_t Mask(int bits) { return bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1; }

bool ReversesWords(WordOrder order) {
  return order == WordOrder::kCdab || order == WordOrder::kDcba;
}
bool SwapsBytes(WordOrder order) {
  return order == WordOrder::kBadc || order == WordOrder::kDcba;
}

uint16_t SwapBytes(uint16_t word) { return static_cast<uint16_t>(word << 8 | word >> 8); }

std::vector<uint16_t> ToCells(uint64_t pattern, ValueLayout layout) {
  std::vector<uint16_t> cells(static_cast<size_t>(Info(layout.type).registers));
  PatternToCells(pattern, layout, cells);
  return cells;
}

// The bit pattern of an integer text in the type's width, or nothing.
std::optional<uint64_t> IntegerPattern(ValueType type, std::string_view text) {
  auto scanned = ScanInteger(text);
  if (!scanned) return std::nullopt;
  const int bits = Bits(type);
  const bool isSigned = Info(type).kind == Kind::kSigned;
  const uint64_t m = scanned->magnitude;
  if (scanned->base == 10) {
    // Exact limits: a signed type reaches 2^(bits-1) below zero and one less
    // above it; an unsigned type has no negative values.
    const uint64_t top = isSigned ? Mask(bits - 1) : Mask(bits);
    const uint64_t limit = !scanned->negative ? top : isSigned ? top + 1 : 0;
    if (m > limit) return std::nullopt;
  } else {
    if (m > Mask(bits)) return std::nullopt;
    if (!isSigned && scanned->negative && m != 0) return std::nullopt;
  }
  return (scanned->negative ? 0 - m : m) & Mask(bits);
}

// The largest finite value of a float type, and the same as FormatReal
// writes it, read back: the bound shown to the user. For doubles it lies
// slightly above the values that round to the largest one.
long double LargestFloat(ValueType type) { return type == ValueType::kF32 ? FLT_MAX : DBL_MAX; }

long double ShownLargestFloat(ValueType type) {
  return ReadReal(FormatReal(LargestFloat(type)), 0);
}

std::optional<uint64_t> FloatPattern(ValueType type, std::string_view text) {
  auto t = RealText(text);
  if (!t) return std::nullopt;
  const bool single = type == ValueType::kF32;
  // A text beyond every real gives the fallback, which lies beyond every
  // float as well; NaN and the infinities come from their words only.
  long double value = ReadReal(*t, LDBL_MAX);
  double rounded;
  if (std::isnan(value)) {
    rounded = NAN;
  } else if (std::isinf(value)) {
    rounded = static_cast<double>(value);
  } else {
    // Rounded once from the decimal text; through long double it would be
    // rounded twice, which now and then misses the nearest value by one unit.
    rounded = single ? std::strtof(t->c_str(), nullptr) : std::strtod(t->c_str(), nullptr);
    if (std::isinf(rounded)) {
      if (std::fabs(value) > ShownLargestFloat(type)) return std::nullopt;
      rounded = std::copysign(LargestFloat(type), value);
    }
  }
  if (single) {
    float f = static_cast<float>(rounded);
    return std::isnan(f) ? uint64_t{0x7FC00000} : std::bit_cast<uint32_t>(f);
  }
  return std::isnan(rounded) ? uint64_t{0x7FF8000000000000} : std::bit_cast<uint64_t>(rounded);
}

std::string WordList(std::span<const char* const> words) {
  std::string out;
  for (const char* w : words) {
    out += ' ';
    out += w;
  }
  return out;
}

template <class E, size_t N>
std::optional<E> WordOf(const char* const (&words)[N], std::string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::optional<ValueType> ValueTypeOf(std::string_view word) {
  return WordOf<ValueType>(kValueTypeWords, word);
}

std::optional<WordOrder> WordOrderOf(std::string_view word) {
  return WordOf<WordOrder>(kWordOrderWords, word);
}

std::string ValueTypeWordList() { return WordList(kValueTypeWords); }
std::string WordOrderWordList() { return WordList(kWordOrderWords); }

int RegisterCount(ValueType type) { return Info(type).registers; }

// Reversing the words and swapping the bytes of each are both their own
// inverse, so one rule turns the words high first into the registers and
// the registers back into the words.
void PatternToCells(uint64_t pattern, ValueLayout layout, std::span<uint16_t> cells) {
  const int n = Info(layout.type).registers;
  for (int i = 0; i < n; ++i) {
    const int word = ReversesWords(layout.order) ? i : n - 1 - i;
    const auto w = static_cast<uint16_t>(pattern >> (16 * word));
    cells[static_cast<size_t>(i)] = SwapsBytes(layout.order) ? SwapBytes(w) : w;
  }
}

uint64_t CellsToPattern(std::span<const uint16_t> cells, ValueLayout layout) {
  const int n = Info(layout.type).registers;
  uint64_t pattern = 0;
  for (int i = 0; i < n; ++i) {
    const uint16_t c = cells[static_cast<size_t>(ReversesWords(layout.order) ? n - 1 - i : i)];
    pattern = pattern << 16 | (SwapsBytes(layout.order) ? SwapBytes(c) : c);
  }
  return pattern;
}

std::string ValueRangeText(ValueType type) {
  const int bits = Bits(type);
  switch (Info(type).kind) {
    case Kind::kUnsigned:
      return " 0-" + std::to_string(Mask(bits));
    case Kind::kSigned:
      return " -" + std::to_string(Mask(bits - 1) + 1) + "-" + std::to_string(Mask(bits - 1));
    default:
      return " -" + FormatReal(LargestFloat(type)) + "-" + FormatReal(LargestFloat(type));
  }
}

namespace {

// The shortest digits that read back as the float, in FormatReal's form;
// none where they are not also the float rounded to as many digits (the
// search below then decides, as it always has). Saves the search's rounds
// of printing and reading back.
std::optional<std::string> ShortestFloatText(float value) {
  char shortest[32], rounded[32];
  const auto s = std::to_chars(shortest, shortest + sizeof shortest, value,
                               std::chars_format::scientific);
  if (s.ec != std::errc()) return std::nullopt;
  const std::string_view text(shortest, static_cast<size_t>(s.ptr - shortest));
  const bool negative = text[0] == '-';
  const size_t e = text.find('e');
  if (e == std::string_view::npos) return std::nullopt;
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (text[i] != '.') digits += text[i];
  const auto r = std::to_chars(rounded, rounded + sizeof rounded, value,
                               std::chars_format::scientific, static_cast<int>(digits.size()) - 1);
  if (r.ec != std::errc() || std::string_view(rounded, static_cast<size_t>(r.ptr - rounded)) != text)
    return std::nullopt;
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return RealDigitsText(negative, digits, exponent);
}

}  // namespace

std::string FloatText(float value) {
  if (!std::isfinite(value) || value == 0) return FormatReal(value);
  if (auto fast = ShortestFloatText(value)) return *std::move(fast);
  // At most nine significant digits tell every float from its neighbours.
  char digits[32];
  for (int precision = 1; precision < 9; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(digits, nullptr) == value) return FormatReal(ReadReal(digits, value));
  }
  std::snprintf(digits, sizeof digits, "%.9g", static_cast<double>(value));
  return FormatReal(ReadReal(digits, value));
}

std::string DecodeValue(ValueLayout layout, std::span<const uint16_t> cells) {
  const uint64_t pattern = CellsToPattern(cells, layout);
  const int bits = Bits(layout.type);
  switch (Info(layout.type).kind) {
    case Kind::kUnsigned:
      return std::to_string(pattern);
    case Kind::kSigned:
      // The sign bit of the width spread over the upper bits.
      return std::to_string(static_cast<int64_t>(pattern << (64 - bits)) >> (64 - bits));
    default:
      if (layout.type == ValueType::kF32)
        return FloatText(std::bit_cast<float>(static_cast<uint32_t>(pattern)));
      return FormatReal(std::bit_cast<double>(pattern));
  }
}

std::optional<std::vector<uint16_t>> EncodeValue(ValueLayout layout, std::string_view text) {
  auto pattern = Info(layout.type).kind == Kind::kFloat ? FloatPattern(layout.type, text)
                                                        : IntegerPattern(layout.type, text);
  if (!pattern) return std::nullopt;
  return ToCells(*pattern, layout);
}

std::optional<bool> ReadBitWord(std::string_view text) {
  // Row 0 false, row 1 true.
  static constexpr const char* kBitWords[2][3] = {{"0", "L", "FALSE"}, {"1", "H", "TRUE"}};
  std::string upper = ToUpperAscii(text);
  for (int row = 0; row < 2; ++row)
    for (const char* word : kBitWords[row])
      if (upper == word) return row == 1;
  return std::nullopt;
}

}  // namespace quorvant
