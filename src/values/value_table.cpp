// Value references and the number texts every command reads and writes.
#include "values/value_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shell/dispatcher.h"

namespace quorvant {

// Keeps named values in a fixed table and converts between texts and numbers. A reference is
// reduced to a lower-case name, looked up from the highest entry down, and its value is handed on
// with escaped blanks undone. Integers pass through ScanInteger before ReadInteger judges their
// range; reals are checked by RealText before strtold sees them, and FormatReal turns results back
// into text. The built-in constants are written at fixed places, which the constructor does before
// any lookup can run.
void ValueTable::InitBuiltinValues() {
  entries_[0] = {"?", "0", true, false};
  entries_[1] = {"pi", FormatReal(3.14159265358979323846264338327950288L), true, false};
  entries_[2] = {"euler", FormatReal(2.71828182845904523536028747135266250L), true, false};
  entries_[kModbusResultEntry] = {"mbresult", "0", true, false};
}

// Drops "$" at any place, not just in front, so "$$Count" and "$Co$unt" both give "count".
std::string ReferencedName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (c == '$') continue;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

// Works on bytes and leaves everything outside A-Z alone, whatever the locale.
std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Going down from the top makes the newer of two equal names win when it sits in the higher entry.
// A lone "$" gives an empty name, which matches nothing because free entries are skipped.
int ValueTable::FindRef(std::string_view text, bool constant) const {
  if (text.empty() || text[0] != '$') return -1;
  std::string name = ReferencedName(text);
  for (int i = kModbusResultEntry; i >= 0; --i) {
    const ValueEntry& e = entries_[i];
    if (!e.name.empty() && e.isConstant == constant && e.name == name) return i;
  }
  return -1;
}

bool ValueTable::IsConstantRef(std::string_view text) const { return FindRef(text, true) >= 0; }
bool ValueTable::IsVariableRef(std::string_view text) const { return FindRef(text, false) >= 0; }

std::string ValueTable::GetConstantValue(std::string_view text) const {
  int i = FindRef(text, true);
  return i < 0 ? std::string() : UnescapeBlanks(entries_[i].value);
}

std::string ValueTable::GetVariableValue(std::string_view text) const {
  int i = FindRef(text, false);
  return i < 0 ? std::string() : UnescapeBlanks(entries_[i].value);
}

int ValueTable::FindVariableIndex(std::string_view text) const {
  int i = FindRef(text, false);
  return i < 0 ? 0 : i;
}

// Text that is no reference, or names nothing, comes back unchanged, so callers can pass any
// parameter through here.
std::string ValueTable::ResolveValue(std::string_view text) const {
  // A constant of the name comes before a variable of it; one pass finds
  // either (the highest entry of each kind, as FindRef does).
  int i = -1;
  if (!text.empty() && text[0] == '$') {
    const std::string name = ReferencedName(text);
    for (int k = kModbusResultEntry; k >= 0; --k) {
      const ValueEntry& e = entries_[k];
      if (e.name.empty() || e.name != name) continue;
      if (e.isConstant) {
        i = k;
        break;
      }
      // Remembers the highest variable but keeps scanning, since a constant further down still
      // takes precedence.
      if (i < 0) i = k;
    }
  }
  std::string result = i < 0 ? std::string() : UnescapeBlanks(entries_[i].value);
  // An entry with an empty value also yields the reference as typed: "$a" stays "$a". The result
  // is therefore empty only for empty input.
  if (result.empty()) result = std::string(text);
  return result;
}

void ValueTable::SetValue(int index, std::string value) {
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  entries_[index].value = std::move(value);
}

// Stops before the extra entry at kModbusResultEntry, so that one is never given out.
int ValueTable::FreeIndex() const {
  for (int i = 0; i < kValueEntries; ++i)
    if (entries_[i].name.empty()) return i;
  return -1;
}

// Compares exactly, so the caller must lower the name first. The loop includes the extra entry,
// which keeps mbresult reserved.
bool ValueTable::NameInUse(std::string_view lowerName) const {
  for (const ValueEntry& e : entries_)
    if (!e.name.empty() && e.name == lowerName) return true;
  return false;
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the digit check in ScanInteger refuses the character.
  return 99;
}

}  // namespace

std::optional<IntegerText> ScanInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  IntegerText scanned;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    scanned.negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  // The sign has already been taken, so it stands before the prefix: "-$10" is -16, while "$-10"
  // fails at the "-".
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    scanned.base = 16;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    scanned.base = 16;
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '%') {
    scanned.base = 2;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '&') {
    scanned.base = 8;
    rest.remove_prefix(1);
  }
  // A sign or prefix with no digits after it is no number.
  if (rest.empty()) return std::nullopt;
  const uint64_t base = static_cast<uint64_t>(scanned.base);
  for (char c : rest) {
    int d = DigitValue(c);
    if (d >= scanned.base) return std::nullopt;
    // Tests before multiplying, so the product cannot wrap. In base 10 with magnitude
    // 1844674407370955161, a digit 5 still fits and gives UINT64_MAX, but a digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (scanned.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / base) return std::nullopt;
    scanned.magnitude = scanned.magnitude * base + static_cast<uint64_t>(d);
  }
  return scanned;
}

int32_t ReadInteger(std::string_view text, int32_t fallback) {
  auto scanned = ScanInteger(text);
  if (!scanned || scanned->magnitude > 0xFFFFFFFFull) return fallback;
  uint64_t value = scanned->magnitude;
  if (scanned->base == 10) {
    // The negative side reaches one further: -2147483648 is read, 2147483648 gives the fallback.
    if (scanned->negative ? value > 2147483648ull : value > 2147483647ull) return fallback;
    int64_t v = scanned->negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return static_cast<int32_t>(v);
  }
  // Other bases may use all 32 bits; above 7FFFFFFF they read as negative.
  uint32_t bits = static_cast<uint32_t>(value);
  // Negates in unsigned arithmetic, which wraps by definition: for "-$10", 0 - 16 is FFFFFFF0,
  // read as -16.
  if (scanned->negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

std::optional<std::string> RealText(std::string_view text) {
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  std::string t(text.substr(b, e - b));
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  std::string word = ToLowerAscii(std::string_view(t).substr(i));
  // Only these exact words pass, in any letter case and with an optional sign; "infinity" is
  // refused below for having no digits.
  if (word == "inf" || word == "nan") return t;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point will do, so "5." and ".5" pass but "." and "e5" do not.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  // Leftover text refuses the whole: "1.2.3" stops at the second point.
  if (i != t.size()) return std::nullopt;
  return t;
}

namespace {

// A plain decimal integer of up to 18 digits after an optional sign, read
// exactly (as strtold reads it, "-0" included); nothing for any other text.
std::optional<long double> ShortDecimal(std::string_view text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Eighteen digits stay below 10^18, so the sum fits in 64 bits without an overflow check.
  if (text.size() == i || text.size() - i > 18) return std::nullopt;
  uint64_t magnitude = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[k] - '0');
  }
  long double value = static_cast<long double>(magnitude);
  // The sign is applied to the real, not the integer, because only a real can hold -0.
  return text[0] == '-' ? -value : value;
}

}  // namespace

// Tries the short integer path first and leaves other texts to RealText. That check must come
// before strtold, which would also accept hexadecimal and ignore trailing text.
long double ReadReal(std::string_view text, long double fallback) {
  if (auto exact = ShortDecimal(text)) return *exact;
  auto t = RealText(text);
  if (!t) return fallback;
  bool negative = (*t)[0] == '-';
  size_t sign = negative || (*t)[0] == '+' ? 1 : 0;
  std::string word = ToLowerAscii(std::string_view(*t).substr(sign));
  if (word == "inf") return negative ? -HUGE_VALL : HUGE_VALL;
  if (word == "nan") return std::nanl("");
  // strtold sets errno on failure but does not clear it, so an old ERANGE would be mistaken for a
  // new one.
  errno = 0;
  long double value = std::strtold(t->c_str(), nullptr);
  // ERANGE can also report a value too small; the infinity test lets that result through and
  // refuses only overflow.
  if (errno == ERANGE && std::isinf(value)) return fallback;  // too large for any real
  return value;
}

// The digits stand for D.DDD times 10^exponent and must not be empty. "25" with exponent 0 gives
// "2.5", "1" with -5 gives "0." plus four zeros plus "1", and "15" with -7 gives "1.5E-7".
std::string RealDigitsText(bool negative, const std::string& digits, int exponent) {
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent <= 14) {
    if (exponent < 0) {
      out += "0." + std::string(-exponent - 1, '0') + digits;
    } else {
      size_t intLen = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intLen) {
        out += digits + std::string(intLen - digits.size(), '0');
      } else {
        out += digits.substr(0, intLen) + "." + digits.substr(intLen);
      }
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  }
  return out;
}

std::string FormatReal(long double x) {
  if (std::isnan(x)) return "Nan";
  if (std::isinf(x)) return x < 0 ? "-Inf" : "Inf";
  // Also true for negative zero, which is thereby written without a sign.
  if (x == 0) return "0";
  // Whole numbers below 10^15 are their own 15 significant digits.
  if (std::fabs(x) < 1e15L && x == std::trunc(x)) return std::to_string(static_cast<int64_t>(x));
  // "d.dddddddddddddde[+-]X": the 15 significant digits and the exponent.
  char buf[64];
  // Rounding happens here and may raise the exponent, so the exponent is read from the text and
  // not computed from x.
  std::snprintf(buf, sizeof buf, "%.14Le", x);
  std::string s(buf);
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t ePos = s.find('e');
  int exponent = std::atoi(s.c_str() + ePos + 1);
  // Joins the digit before the point with the 14 after it, leaving the point out.
  std::string digits = s.substr(0, 1) + s.substr(2, ePos - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return RealDigitsText(negative, digits, exponent);
}

}  // namespace quorvant
