// The payload of the edge node's messages as plain values, and its wire
// form (protocol buffers, outputs/sparkplug_b.proto, through protobuf-c).
// Decoding takes bytes from the broker, so it is bounded: the payload's
// size, the metrics it holds, the length of each text and the memory the
// decoder may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvant {

// The metric data types the node uses, with their numbers on the wire.
enum class SpbType : uint32_t {
  kUnknown = 0,
  kInt8 = 1,
  kInt16 = 2,
  kInt32 = 3,
  kInt64 = 4,
  kUInt8 = 5,
  kUInt16 = 6,
  kUInt32 = 7,
  kUInt64 = 8,
  kFloat = 9,
  kDouble = 10,
  kBoolean = 11,
  kString = 12,
};

// A value as the wire holds it: no value (null), a whole number (int_value
// or long_value by the type), a float or double, a boolean, a text.
using SpbValue = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string>;

struct SpbMetric {
  std::string name;  // empty: named by its alias alone
  std::optional<uint64_t> alias;
  std::optional<uint64_t> timestamp;  // ms since 1970
  SpbType type = SpbType::kUnknown;
  bool historical = false;
  SpbValue value;  // monostate: null
  // The properties: engUnit, engLow, engHigh, where known.
  std::optional<std::string> engUnit;
  std::optional<double> engLow, engHigh;
};

struct SpbPayload {
  std::optional<uint64_t> timestamp;
  std::optional<uint64_t> seq;
  std::vector<SpbMetric> metrics;
};

// What a decoder takes at most.
constexpr size_t kMaxSpbPayloadBytes = 256 * 1024;
constexpr size_t kMaxSpbMetrics = 4096;
constexpr size_t kMaxSpbTextBytes = 4096;

// The wire form.
std::string EncodeSpbPayload(const SpbPayload& payload);

// The payload of `bytes`, or nothing when they are no payload or exceed the
// bounds above; `why` then says which.
std::optional<SpbPayload> DecodeSpbPayload(std::string_view bytes, std::string* why = nullptr);

// A value as a decimal text, as a write request from the broker gives it
// ("21.5", "1", "0" for a boolean); nothing for a null, a text or bytes.
std::optional<std::string> SpbValueText(const SpbValue& value);

}  // namespace quorvant
