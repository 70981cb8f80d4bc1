// Topics and payloads as the broker sees them: where a typed topic lands, the
// point a write request names, the number it carries, and the JSON of a poll.
// Pure functions over the bytes that arrived; nothing here touches a socket.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvant {

// MQTT caps a topic at 65535 bytes; a write request's payload is a number and
// needs far less, so anything longer is refused before it is looked at.
constexpr size_t kMaxTopicBytes = 65535;
constexpr size_t kMaxSetPayloadBytes = 64;

// A topic under the prefix ("quorvant/default/x" for "x"), or the topic
// without its leading "/" when it starts with one ("/site/a" is "site/a").
std::string TopicUnder(std::string_view prefix, std::string_view topic);

// A topic one may publish to: not empty, no wildcard "+" or "#", no NUL, valid
// UTF-8, at most kMaxTopicBytes.
bool PublishableTopic(std::string_view topic);

// The point named by a write request `base`/NAME/set (base is PREFIX/CON):
// NAME, one topic level, not empty. Nothing for any other topic.
std::optional<std::string> SetTopicName(std::string_view topic, std::string_view base);

// The number of a write request's payload: a decimal number with an optional
// sign, fraction and exponent, blanks around it allowed; finite. Nothing for
// anything else (hex, "nan", "inf", words, an empty or too long payload).
std::optional<double> SetPayloadNumber(std::string_view payload);
// The same number as the text a point's value is read from: without the
// blanks and a leading "+". For a `bit` point the yes-or-no words (on, off,
// true, false, yes, no, in any case) are its "1" and "0" too.
std::optional<std::string> SetPayloadDecimal(std::string_view payload, bool bit = false);

// A JSON string literal of the text: quotes, backslashes and control
// characters escaped; other bytes as they are.
std::string JsonQuoted(std::string_view text);
// True when the text is a JSON number as it stands.
bool IsJsonNumber(std::string_view text);

// One value of a poll's JSON message: its name and its text, or the error it
// met ("no answer").
struct JsonEntry {
  std::string name;
  std::string text;
  bool failed = false;
};
// {"time":"2024-02-11T09:05:00.123","values":{"a":1,"b":{"error":"no answer"}}}
// A value text that is no JSON number goes as a string.
std::string JsonPollMessage(std::string_view time, std::span<const JsonEntry> entries);

}  // namespace quorvant
