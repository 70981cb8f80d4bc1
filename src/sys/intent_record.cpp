// The text of a file set's intent record: writing it and reading it back.
#include "sys/intent_record.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

namespace quorvant {

namespace {

constexpr std::string_view kHeader = "quorvant file set\n";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// These bytes would break the record's layout if they stood bare: a blank ends a word, a newline
// ends an entry and % opens an escape. EscapePath and UnescapePath share this test, so what one
// escapes the other refuses bare.
bool Escaped(unsigned char c) { return c <= ' ' || c == 0x7F || c == '%'; }

std::string EscapePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (!Escaped(c)) {
      out += ch;
      continue;
    }
    // High half first, in lower case: a blank, 0x20, becomes %20 and a newline, 0x0A, becomes %0a.
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

// Gives -1 for anything but 0-9 and a-f; upper-case digits are refused too, so that a value has
// one spelling.
int HexValue(char c) {
  size_t at = kHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> UnescapePath(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (Escaped(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out += text[i];
      continue;
    }
    // In "a%2" the percent stands at 1, and 1 + 2 reaches the size of 3, so a cut escape is
    // refused before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    auto c = static_cast<unsigned char>(hi << 4 | lo);
    if (!Escaped(c)) return std::nullopt;  // one spelling for each path
    out += static_cast<char>(c);
    i += 2;
  }
  if (out.empty() || out.size() > 4096) return std::nullopt;
  return out;
}

std::string Hex8(uint32_t value) {
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHexDigits[value & 0xF];
  return out;
}

std::optional<uint32_t> ReadHex8(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// The next blank-ended word of `line`, taken off its front.
std::string_view NextWord(std::string_view& line) {
  size_t blank = line.find(' ');
  std::string_view word = line.substr(0, blank);
  // Without a blank the word is the whole rest and the line becomes empty; a further call then
  // gives an empty word, which ParseEntry's checks refuse.
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return word;
}

std::optional<IntentEntry> ParseEntry(std::string_view line) {
  if (NextWord(line) != "file") return std::nullopt;
  IntentEntry e;
  std::string_view length = NextWord(line);
  // Fifteen digits always fit in 64 bits. A lone 0 is a length; 0192 is not.
  if (length.empty() || length.size() > 15 || (length.size() > 1 && length[0] == '0'))
    return std::nullopt;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), e.length);
  // from_chars stops at the first byte that is no digit: 12x converts as 12, and only the end
  // check refuses it.
  if (error != std::errc() || end != length.data() + length.size()) return std::nullopt;
  std::optional<uint32_t> crc = ReadHex8(NextWord(line));
  if (!crc) return std::nullopt;
  e.crc = *crc;
  e.suffix = std::string(NextWord(line));
  if (!IsTempSuffix(e.suffix)) return std::nullopt;
  std::string_view old = NextWord(line);
  if (old != "OLD" && old != "NONE") return std::nullopt;
  e.hadOld = old == "OLD";
  // What is left after the five words is the path, so a bare blank in it reaches UnescapePath and
  // fails there.
  std::optional<std::string> target = UnescapePath(line);
  if (!target) return std::nullopt;
  e.target = std::move(*target);
  return e;
}

}  // namespace

// zlib's, which takes several bytes a step: a register image is 60 KB.
uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!bytes.empty()) {
    // zlib counts in uInt, which can be narrower than size_t, so long input goes in pieces of at
    // most 1 GiB, each carrying the running value on.
    const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

bool IsTempSuffix(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Suffixes and the number of entries are written unchecked; what breaks the limits of
// ParseIntentRecord gives a record that will not read back.
std::string EncodeIntentRecord(const std::vector<IntentEntry>& entries) {
  std::string out(kHeader);
  for (const IntentEntry& e : entries)
    out += "file " + std::to_string(e.length) + " " + Hex8(e.crc) + " " + e.suffix +
           (e.hadOld ? " OLD " : " NONE ") + EscapePath(e.target) + "\n";
  return out + "end " + Hex8(Crc32(out)) + "\n";
}

// Works from the outside in: size, trailing NULs, header and end line come first, and no entry is
// parsed before the CRC over them all matches. The size limit counts the NULs as well.
std::optional<std::vector<IntentEntry>> ParseIntentRecord(std::string_view text) {
  if (text.size() > kMaxIntentRecordBytes) return std::nullopt;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.substr(0, kHeader.size()) != kHeader || text.empty() || text.back() != '\n')
    return std::nullopt;
  // The end line: "end " and eight hex digits.
  constexpr size_t kEndLine = 13;
  // Header and end line take 18 + 13 = 31 bytes; anything shorter would make them overlap in the
  // cuts below.
  if (text.size() < kHeader.size() + kEndLine) return std::nullopt;
  std::string_view body = text.substr(0, text.size() - kEndLine);
  std::string_view end = text.substr(body.size());
  // Digits that do not read give an empty optional, which equals no number, so they fail here like
  // a wrong CRC.
  if (end.substr(0, 4) != "end " || ReadHex8(end.substr(4, 8)) != Crc32(body)) return std::nullopt;

  std::vector<IntentEntry> entries;
  body.remove_prefix(kHeader.size());
  while (!body.empty()) {
    size_t newline = body.find('\n');
    // With 16 entries taken, a 17th line is refused before it is parsed.
    if (newline == std::string_view::npos || entries.size() == kMaxIntentEntries)
      return std::nullopt;
    std::optional<IntentEntry> e = ParseEntry(body.substr(0, newline));
    if (!e) return std::nullopt;
    entries.push_back(std::move(*e));
    body.remove_prefix(newline + 1);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

}  // namespace quorvant
