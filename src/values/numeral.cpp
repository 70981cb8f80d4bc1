// Numeral conversions on digit texts. Binary text is the pivot: octal, decimal
// and hexadecimal only ever convert to and from binary.
#include "values/numeral.h"

#include <cstdio>
#include <string>

#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kMaxNumeralLength = 255;
// DecToBin writes at most this many fractional binary digits.
constexpr int kMaxFractionBits = 31;

std::string Cut(std::string text) {
  if (text.size() > kMaxNumeralLength) text.resize(kMaxNumeralLength);
  return text;
}

size_t SeparatorPos(std::string_view text) { return text.find_first_of(".,"); }

bool HasFraction(std::string_view fraction) { return fraction != "0"; }

// Groups of g bits to digits: the integer part from the right, the fraction
// from the left after padding it with zeros on the right.
std::string BinToGroups(std::string_view text, size_t g) {
  std::string integer = IntegerPart(text);
  std::string fraction = FractionPart(text);
  std::string out;
  std::string_view rest = integer;
  while (rest.size() > g) {
    out.insert(0, GroupToDigit(rest.substr(rest.size() - g)));
    rest.remove_suffix(g);
  }
  out.insert(0, GroupToDigit(rest));
  if (HasFraction(fraction)) {
    if (fraction.size() % g != 0) fraction.append(g - fraction.size() % g, '0');
    out += '.';
    for (size_t i = 0; i < fraction.size(); i += g)
      out += GroupToDigit(std::string_view(fraction).substr(i, g));
  }
  return Cut(std::move(out));
}

// Each digit to its bit group, then the leading zeros dropped.
std::string DigitsToBin(std::string_view text, bool octal) {
  std::string integer = IntegerPart(text);
  std::string fraction = FractionPart(text);
  std::string out;
  for (char c : integer) out += DigitToBits(c, octal);
  if (HasFraction(fraction)) {
    out += '.';
    for (char c : fraction) out += DigitToBits(c, octal);
  }
  size_t first = out.find_first_not_of('0');
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.empty()) return "0";
  if (out[0] == '.') out.insert(0, "0");
  return Cut(std::move(out));
}

bool AllDecimalDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string IntegerPart(std::string_view text) {
  return std::string(text.substr(0, SeparatorPos(text)));
}

std::string FractionPart(std::string_view text) {
  size_t sep = SeparatorPos(text);
  if (sep == std::string_view::npos || sep + 1 == text.size()) return "0";
  return std::string(text.substr(sep + 1));
}

std::string GroupToDigit(std::string_view bits) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (bits.size() > 4) return "0";
  int value = 0;
  for (char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
  return std::string(1, kDigits[value]);
}

std::string DigitToBits(char digit, bool octal) {
  int value;
  if (digit >= '0' && digit <= '9') {
    value = digit - '0';
  } else if (digit >= 'A' && digit <= 'F') {
    value = digit - 'A' + 10;
  } else if (digit >= 'a' && digit <= 'f') {
    value = digit - 'a' + 10;
  } else {
    // Not a digit of any base here: a group of zeros. Callers that take user
    // text validate the whole conversion afterwards.
    return octal ? "000" : "0000";
  }
  int width = (octal && value < 8) ? 3 : 4;
  std::string bits(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value >>= 1)
    bits[static_cast<size_t>(i)] = (value & 1) ? '1' : '0';
  return bits;
}

std::string BinToOct(std::string_view text) { return BinToGroups(text, 3); }
std::string BinToHex(std::string_view text) { return BinToGroups(text, 4); }

std::string BinToDec(std::string_view text) {
  std::string integer = IntegerPart(text);
  std::string fraction = FractionPart(text);
  // Both sums in 64-bit binary floating point, as the digits are weighed.
  double value = 0;
  double weight = 1;
  for (size_t i = integer.size(); i-- > 0; weight *= 2)
    if (integer[i] == '1') value += weight;
  if (HasFraction(fraction)) {
    weight = 0.5;
    for (char c : fraction) {
      if (c == '1') value += weight;
      weight *= 0.5;
    }
  }
  int n = std::snprintf(nullptr, 0, "%.30f", value);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.30f", value);
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!HasFraction(fraction) && !out.empty() && out.back() == '.') out.pop_back();
  return Cut(std::move(out));
}

std::string OctToBin(std::string_view text) { return DigitsToBin(text, true); }
std::string HexToBin(std::string_view text) { return DigitsToBin(text, false); }

std::string DecToBin(std::string_view text) {
  std::string integer = IntegerPart(text);
  std::string fraction = FractionPart(text);
  // Integer text rules of ReadInteger; a negative or unreadable part is 0 and
  // only the low 16 bits count.
  int32_t read = ReadInteger(integer, 0);
  unsigned value = read < 0 ? 0u : static_cast<unsigned>(read) & 0xFFFFu;
  std::string out;
  if (value == 0) out = "0";
  for (; value != 0; value >>= 1) out.insert(out.begin(), (value & 1) ? '1' : '0');
  if (HasFraction(fraction)) {
    out += '.';
    double f = AllDecimalDigits(fraction)
                   ? static_cast<double>(ReadReal("0." + fraction, 0))
                   : 0.0;
    for (int i = 0; i < kMaxFractionBits && f > 0 && f != 1; ++i) {
      f *= 2;
      if (f > 1) {
        out += '1';
        f -= 1;
      } else if (f < 1) {
        out += '0';
      }
    }
    if (f == 1) out += '1';
  }
  return Cut(std::move(out));
}

std::string OctToDec(std::string_view text) { return BinToDec(OctToBin(text)); }
std::string OctToHex(std::string_view text) { return BinToHex(OctToBin(text)); }
std::string DecToOct(std::string_view text) { return BinToOct(DecToBin(text)); }
std::string DecToHex(std::string_view text) { return BinToHex(DecToBin(text)); }
std::string HexToOct(std::string_view text) { return BinToOct(HexToBin(text)); }
std::string HexToDec(std::string_view text) { return BinToDec(HexToBin(text)); }

std::string PadLeftZeros(size_t n, std::string_view text) {
  if (text.size() >= n) return std::string(text);
  return std::string(n - text.size(), '0') + std::string(text);
}

// By a digit table: every frame shown (echo, traffic log) is a run of these,
// and the way through the decimal text cost a dozen strings a byte.
std::string HexByte(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4 & 0xF], kDigits[value & 0xF]};
}

}  // namespace quorvant
