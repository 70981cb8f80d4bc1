// Numeral conversions. (Placeholder: integer-only forms until the full
// digit-text algorithms land.)
#include "values/numeral.h"

#include <cstdio>

#include "values/value_table.h"

namespace quorvant {

std::string PadLeftZeros(size_t n, std::string_view text) {
  if (text.size() >= n) return std::string(text);
  return std::string(n - text.size(), '0') + std::string(text);
}

std::string DecToHex(std::string_view text) {
  int32_t v = ReadInteger(text, 0);
  if (v < 0) v = 0;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v) & 0xFFFFu);
  return buf;
}

std::string HexByte(unsigned value) { return PadLeftZeros(2, DecToHex(std::to_string(value & 0xFF))); }

}  // namespace quorvant
