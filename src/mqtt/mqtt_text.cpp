// Topics, write requests and poll messages of the MQTT publisher.
#include "mqtt/mqtt_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "values/bool_word.h"

namespace quorvant {

namespace {

// Plain range comparisons do not depend on the locale and take a negative char, which std::isdigit
// may not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte is still counted in s.size() - i, so a sequence cut short at the end fails
    // here, before s[i + k] can read past it: E2 82 needs two more bytes, and 2 <= 2.
    if (s.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The least code point that needs each length, indexed by the count of continuation bytes. C0
    // 80 decodes to 0, below 0x80, and is refused as overlong. The upper bound is needed because
    // the lead byte test lets F5 to F7 through.
    static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Length of the JSON number at the start of `s` (RFC 8259 grammar), 0 when
// there is none.
size_t JsonNumberLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !IsDigit(s[i])) return 0;
  // A leading zero ends the integer part, so "012" gives 1 and the caller sees that text is left
  // over.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    if (++i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

}  // namespace

// A leading '/' makes the topic stand on its own: "/x/y" gives "x/y" whatever the prefix.
// Otherwise "site/a" and "v" give "site/a/v", and an empty prefix adds no slash.
std::string TopicUnder(std::string_view prefix, std::string_view topic) {
  if (!topic.empty() && topic.front() == '/') return std::string(topic.substr(1));
  std::string out(prefix);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + std::string(topic);
}

bool PublishableTopic(std::string_view topic) {
  if (topic.empty() || topic.size() > kMaxTopicBytes) return false;
  for (char c : topic)
    if (c == '+' || c == '#' || c == '\0') return false;
  return ValidUtf8(topic);
}

std::optional<std::string> SetTopicName(std::string_view topic, std::string_view base) {
  constexpr std::string_view kSet = "/set";
  // This length check comes first because it keeps topic[base.size()] in range and stops the slash
  // after the base from doubling as the one in "/set".
  if (topic.size() > kMaxTopicBytes || topic.size() <= base.size() + 1 + kSet.size())
    return std::nullopt;
  if (topic.substr(0, base.size()) != base || topic[base.size()] != '/') return std::nullopt;
  if (topic.substr(topic.size() - kSet.size()) != kSet) return std::nullopt;
  // For base "site/a/con0" and topic "site/a/con0/sp/set" the length is 18 - 11 - 1 - 4 = 2, which
  // leaves "sp".
  std::string_view name = topic.substr(base.size() + 1, topic.size() - base.size() - 1 - kSet.size());
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

// Returns the number as text, so the digits stay as typed: " +21.50 " gives "21.50". With `bit`, a
// boolean word becomes "1" or "0", and anything else is still read as a number.
std::optional<std::string> SetPayloadDecimal(std::string_view payload, bool bit) {
  if (payload.size() > kMaxSetPayloadBytes) return std::nullopt;
  if (bit)
    if (std::optional<bool> word = BooleanWord(payload)) return *word ? "1" : "0";
  while (!payload.empty() && IsBlank(payload.front())) payload.remove_prefix(1);
  while (!payload.empty() && IsBlank(payload.back())) payload.remove_suffix(1);
  // A leading "+" and a bare fraction (".5", "5.") are what people type.
  if (!payload.empty() && payload.front() == '+') payload.remove_prefix(1);
  // Only `body` loses the minus sign for the scan; `payload` keeps it and is what gets returned.
  std::string_view body = payload;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "-"
  // fail.
  size_t digits = 0, i = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < body.size() && IsDigit(body[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return std::string(payload);
}

std::optional<double> SetPayloadNumber(std::string_view payload) {
  const std::optional<std::string> text = SetPayloadDecimal(payload);
  if (!text) return std::nullopt;
  const double value = std::strtod(text->c_str(), nullptr);
  // An exponent can overflow a double: "1e999" passes the syntax check but becomes infinity here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped; as
    // unsigned they pass through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool IsJsonNumber(std::string_view text) {
  return !text.empty() && JsonNumberLength(text) == text.size();
}

// A value that is a JSON number goes in unquoted with its text unchanged; other text, such as
// "nan" or "007", becomes a string. A failed entry carries its text as an error, even if that text
// is numeric.
std::string JsonPollMessage(std::string_view time, std::span<const JsonEntry> entries) {
  std::string out = "{\"time\":" + JsonQuoted(time) + ",\"values\":{";
  bool first = true;
  for (const JsonEntry& e : entries) {
    if (!first) out += ',';
    first = false;
    out += JsonQuoted(e.name) + ':';
    if (e.failed)
      out += "{\"error\":" + JsonQuoted(e.text) + "}";
    else
      out += IsJsonNumber(e.text) ? e.text : JsonQuoted(e.text);
  }
  return out + "}}";
}

}  // namespace quorvant
