// Parsing of the certificate role extension and of a role's rights.
#include "modbus/wire/tls_role.h"

#include <charconv>

namespace quorvant {

namespace {

constexpr uint8_t kUtf8StringTag = 0x0C;

// The length of one UTF-8 sequence starting at `at`, or 0 when it is not a
// valid shortest-form sequence of a code point other than a surrogate.
size_t Utf8Sequence(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b = byte(at);
  size_t n = 0;
  uint32_t cp = 0;
  if (b < 0x80) return 1;
  // Lead bytes C0, C1 and F5 upward are left out because they could only begin overlong forms or
  // code points past 10FFFF. cp starts with the lead byte's payload bits.
  if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
  else return 0;
  // Must come before the loop, which reads up to at + n - 1.
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // Two-byte forms need no test here, since a lead of C2 or more already gives at least 0x80. E0
  // 80 80 gives cp 0 and is refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

bool ShowableUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    const size_t n = Utf8Sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> ParseRoleExtension(std::span<const uint8_t> der) {
  if (der.size() < 2 || der[0] != kUtf8StringTag) return std::nullopt;
  size_t length = der[1];
  size_t header = 2;
  if (length & 0x80) {
    // Long form: 1 or 2 length bytes, shortest form only (DER).
    const size_t bytes = length & 0x7F;
    // An indefinite length, 0x80, gives bytes = 0 and is refused here.
    if (bytes < 1 || bytes > 2 || der.size() < 2 + bytes) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | der[2 + i];
    // 81 C8 gives 200 and passes; 81 02 gives 2, which fits the short form, and is refused.
    if (length < 0x80 || (bytes == 2 && length < 0x100)) return std::nullopt;
    header += bytes;
  }
  // The subtraction cannot wrap: the size checks above ensure that der holds the whole header.
  // Equality refuses both missing and trailing bytes.
  if (length == 0 || length > kMaxRoleLength || der.size() - header != length)
    return std::nullopt;
  std::string role(reinterpret_cast<const char*>(der.data() + header), length);
  if (!ShowableUtf8(role)) return std::nullopt;
  return role;
}

namespace {

// A function code of Modbus: public and assigned, or user-defined.
bool IsFunctionCode(unsigned code) {
  static constexpr unsigned kPublic[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 17,
                                         20, 21, 22, 23, 24, 43};
  for (unsigned c : kPublic)
    if (c == code) return true;
  return (code >= 65 && code <= 72) || (code >= 100 && code <= 110);
}

// Reads the value: the rights, and each part that is no function code.
FunctionRights ReadRights(std::string_view value, std::vector<std::string>& bad) {
  FunctionRights rights;
  value = Trimmed(value);
  if (value.empty()) return rights;
  if (value == "all") return rights.set();
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view part = Trimmed(value.substr(0, comma));
    unsigned code = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), code);
    if (!part.empty() && ec == std::errc() && end == part.data() + part.size() &&
        IsFunctionCode(code))
      rights.set(code);
    else
      bad.emplace_back(part);
    if (comma == std::string_view::npos) return rights;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::vector<std::string> BadRightsItems(std::string_view value) {
  std::vector<std::string> bad;
  ReadRights(value, bad);
  return bad;
}

std::optional<FunctionRights> ParseFunctionRights(std::string_view value) {
  std::vector<std::string> bad;
  FunctionRights rights = ReadRights(value, bad);
  if (!bad.empty()) return std::nullopt;
  return rights;
}

}  // namespace quorvant
