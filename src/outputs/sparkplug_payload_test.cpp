/*
 * Builds payloads in memory, sends them through EncodeSpbPayload and DecodeSpbPayload, and
 * compares what comes back field by field. Bytes that break the format or exceed a limit go to the
 * decoder as well, and the reason it writes to its second argument is compared, so a refusal on
 * the wrong ground fails too. The last test covers SpbValueText, which needs no payload. The tests
 * share no state.
 */
#include "outputs/sparkplug_payload.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvant {
namespace {

SpbMetric Metric(std::string name, SpbType type, SpbValue value) {
  SpbMetric m;
  m.name = std::move(name);
  m.type = type;
  m.value = std::move(value);
  return m;
}

// Every type the node writes comes back as it went, the narrow signed ones
// with their sign (they travel as 32-bit two's complement).
TEST(SpbPayload, EveryTypeAndThePropertiesComeBack) {
  SpbPayload p;
  p.timestamp = 1798207460328;
  p.seq = 255;
  // -300 travels as 4294966996 and must be narrowed again on decoding. 1.5 is exact in a 32-bit
  // float, so plain equality holds; 229.9 is not, and is sent as a double.
  p.metrics = {Metric("s16", SpbType::kInt16, int64_t{-300}),
               Metric("s8", SpbType::kInt8, int64_t{-1}),
               Metric("u32", SpbType::kUInt32, uint64_t{4000000000}),
               Metric("s64", SpbType::kInt64, std::numeric_limits<int64_t>::min()),
               Metric("u64", SpbType::kUInt64, std::numeric_limits<uint64_t>::max()),
               Metric("f32", SpbType::kFloat, 1.5),
               Metric("f64", SpbType::kDouble, 229.9),
               Metric("bit", SpbType::kBoolean, true),
               Metric("model", SpbType::kString, std::string("Q\0V", 3)),
               Metric("gone", SpbType::kUInt16, std::monostate{})};
  // Indexes follow the list above: 6 is "f64", 8 is "model". A metric inserted before them shifts
  // both.
  p.metrics[6].alias = 7;
  p.metrics[6].timestamp = 1798207460000;
  p.metrics[6].historical = true;
  p.metrics[6].engUnit = "V";
  p.metrics[6].engLow = 0;
  p.metrics[6].engHigh = 6553.5;
  auto back = DecodeSpbPayload(EncodeSpbPayload(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timestamp, p.timestamp);
  EXPECT_EQ(back->seq, 255u);
  // Stops the test on a mismatch, since the loop indexes both lists by the size of p.
  ASSERT_EQ(back->metrics.size(), p.metrics.size());
  for (size_t i = 0; i < p.metrics.size(); ++i) {
    SCOPED_TRACE(p.metrics[i].name);
    EXPECT_EQ(back->metrics[i].type, p.metrics[i].type);
    if (i != 8) {
      EXPECT_EQ(back->metrics[i].value, p.metrics[i].value);
    }
  }
  // A text ends at its first NUL: protobuf-c strings are C strings.
  EXPECT_EQ(back->metrics[8].value, SpbValue(std::string("Q")));
  const SpbMetric& v = back->metrics[6];
  EXPECT_EQ(v.alias, 7u);
  EXPECT_EQ(v.timestamp, 1798207460000u);
  EXPECT_TRUE(v.historical);
  EXPECT_EQ(v.engUnit, "V");
  EXPECT_EQ(v.engLow, 0.0);
  EXPECT_EQ(v.engHigh, 6553.5);
  EXPECT_FALSE(back->metrics[0].engUnit);
}

TEST(SpbPayload, HostileBytesAreRefusedWithinTheBounds) {
  std::string why;
  // The metric announces 5 bytes, but 2 follow.
  EXPECT_FALSE(DecodeSpbPayload("\x12\x05\x0a\x03", &why));  // a metric cut short
  EXPECT_EQ(why, "not a payload");
  EXPECT_FALSE(DecodeSpbPayload(std::string(kMaxSpbPayloadBytes + 1, '\0'), &why));
  EXPECT_EQ(why, "payload too long");
  // Many empty metrics: each is two bytes on the wire.
  std::string many;
  // The explicit length 2 keeps the NUL, and <= makes one metric more than the limit.
  for (size_t i = 0; i <= kMaxSpbMetrics; ++i) many += std::string("\x12\x00", 2);
  EXPECT_FALSE(DecodeSpbPayload(many, &why));
  EXPECT_EQ(why, "too many metrics");
  SpbPayload longName;
  longName.metrics.push_back(Metric(std::string(kMaxSpbTextBytes + 1, 'n'), SpbType::kBoolean, true));
  // The encoder lets the long name through; the decoder refuses it.
  EXPECT_FALSE(DecodeSpbPayload(EncodeSpbPayload(longName), &why));
  EXPECT_EQ(why, "metric name too long");
  // Nothing at all is an empty payload.
  auto empty = DecodeSpbPayload("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->metrics.empty());
}

TEST(SpbPayload, ValuesAsTheTextsOfAWriteRequest) {
  EXPECT_EQ(SpbValueText(true), "1");
  EXPECT_EQ(SpbValueText(int64_t{-3}), "-3");
  EXPECT_EQ(SpbValueText(uint64_t{7}), "7");
  EXPECT_EQ(SpbValueText(21.5), "21.5");
  EXPECT_FALSE(SpbValueText(std::numeric_limits<double>::quiet_NaN()));
  // A string has no text here, even when it reads as a number.
  EXPECT_FALSE(SpbValueText(std::string("21")));
  EXPECT_FALSE(SpbValueText(std::monostate{}));
}

}  // namespace
}  // namespace quorvant
