// Foreign texts: shown, written to CSV, checked for bidirectional controls.
#include "values/foreign_text.h"

#include <cstdint>

namespace quorvant {

namespace {

// The length of the well-formed UTF-8 character at `at` (no overlong form,
// no surrogate, nothing above U+10FFFF) and its code point; 0 when the bytes
// there are not one.
size_t Utf8Character(std::string_view s, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  size_t length;
  uint32_t lowest;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t length = Utf8Character(text, i, code);
    if (length == 0 || IsControl(code)) {
      out += kReplacement;
      i += length == 0 ? 1 : length;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string CsvField(std::string_view text, CsvText kind) {
  constexpr std::string_view kFormulaStarts = "=+-@\t\r";
  const bool guard = kind == CsvText::kForeign && !text.empty() &&
                     kFormulaStarts.find(text.front()) != std::string_view::npos;
  std::string field(guard ? 1 : 0, '\'');
  field.append(text.begin(), text.end());
  const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

size_t BidiControlAt(std::string_view text) {
  // U+202A-U+202E are E2 80 AA-AE, U+2066-U+2069 are E2 81 A6-A9.
  for (size_t at = text.find('\xE2'); at != std::string_view::npos;
       at = text.find('\xE2', at + 1)) {
    if (text.size() - at < 3) break;
    const auto second = static_cast<uint8_t>(text[at + 1]);
    const auto third = static_cast<uint8_t>(text[at + 2]);
    if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9))
      return at;
  }
  return std::string_view::npos;
}

}  // namespace quorvant
