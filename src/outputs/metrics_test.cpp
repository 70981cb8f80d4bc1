/*
 * Drives the metrics book through its two public calls: readings go in by Take, and the text from
 * Render is compared line by line. Small builders make the readings, and Lines cuts one family out
 * of the exposition so that a test does not depend on the others. The expected strings also pin
 * the order of the lines, which comes from the sorted maps and not from the order of the readings.
 */
#include "outputs/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvant {
namespace {

PointReading Value(std::string name, std::string unit, double number) {
  PointReading p;
  p.name = std::move(name);
  p.unit = std::move(unit);
  p.number = number;
  // The text is made from the number, so the two cannot disagree in a test.
  p.text = SampleValue(number);
  return p;
}

PointReading Failed(std::string name, std::string failure) {
  PointReading p;
  p.name = std::move(name);
  p.failure = std::move(failure);
  return p;
}

// The lines of `text` that start with `prefix`.
std::string Lines(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // On a last line without a line feed, end is npos: substr then takes the rest, and at moves to
    // the end of the text so the loop stops.
    size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Passing std::nullopt for us stands for a read in which no request was answered.
DeviceReading Reading(std::string device, std::vector<PointReading> points,
                      std::vector<RequestOutcome> requests, std::optional<int64_t> us) {
  DeviceReading r;
  r.device = std::move(device);
  r.points = std::move(points);
  r.requests = std::move(requests);
  r.responseUs = us;
  return r;
}

TEST(MetricsBook, APointShowsItsLastValueAndNoneAfterAFailedRead) {
  MetricsBook book;
  book.Take(Reading("con0", {Value("voltage", "V", 230.1), Value("temp", "\"C\\", -5)},
                    {{}}, 1500));
  EXPECT_EQ(Lines(book.Render({}), "quorvant_point{"),
            "quorvant_point{device=\"con0\",point=\"temp\",unit=\"\\\"C\\\\\"} -5\n"
            "quorvant_point{device=\"con0\",point=\"voltage\",unit=\"V\"} 230.1\n");
  EXPECT_EQ(Lines(book.Render({}), "quorvant_device_up"), "quorvant_device_up{device=\"con0\"} 1\n");
  // One failed point is enough to bring the device's up value to 0, while voltage keeps its own
  // line with the new value.
  book.Take(Reading("con0", {Value("voltage", "V", 231), Failed("temp", "no answer")},
                    {{}, {RequestResult::kNoAnswer}}, 2000));
  EXPECT_EQ(Lines(book.Render({}), "quorvant_point{"),
            "quorvant_point{device=\"con0\",point=\"voltage\",unit=\"V\"} 231\n");
  EXPECT_EQ(Lines(book.Render({}), "quorvant_device_up"), "quorvant_device_up{device=\"con0\"} 0\n");
}

TEST(MetricsBook, CountsRequestsByResultAndTimesInCumulativeBuckets) {
  MetricsBook book;
  // 1000 us is exactly on the first bound, which counts as inside it.
  book.Take(Reading("con1", {}, {{}, {RequestResult::kException, 2}}, 1000));  // 1 ms
  book.Take(Reading("con1", {}, {{RequestResult::kChecksum}}, 7'000'000));  // past 5 s
  // No time is given, so this read adds to the request counts but not to the histogram: the count
  // stays 2.
  book.Take(Reading("con1", {}, {{RequestResult::kNoAnswer}}, std::nullopt));
  const std::string text = book.Render({});
  EXPECT_EQ(Lines(text, "quorvant_requests_total{"),
            "quorvant_requests_total{device=\"con1\",result=\"checksum\"} 1\n"
            "quorvant_requests_total{device=\"con1\",result=\"exception_2\"} 1\n"
            "quorvant_requests_total{device=\"con1\",result=\"no_answer\"} 1\n"
            "quorvant_requests_total{device=\"con1\",result=\"ok\"} 1\n");
  const std::string buckets = Lines(text, "quorvant_response_seconds");
  EXPECT_NE(buckets.find("_bucket{device=\"con1\",le=\"0.001\"} 1\n"), std::string::npos);
  EXPECT_NE(buckets.find("_bucket{device=\"con1\",le=\"5\"} 1\n"), std::string::npos);
  EXPECT_NE(buckets.find("_bucket{device=\"con1\",le=\"+Inf\"} 2\n"), std::string::npos);
  // 0.001 s and 7 s make the sum 7.001.
  EXPECT_NE(buckets.find("_sum{device=\"con1\"} 7.001\n"), std::string::npos);
  EXPECT_NE(buckets.find("_count{device=\"con1\"} 2\n"), std::string::npos);
}

TEST(MetricsBook, OutputCountersFollowTheDevices) {
  MetricsBook book;
  const OutputCounters mqtt{"mqtt", 3, 10, 2};
  // The braces make a span of one element from a pointer and a length.
  const std::string text = book.Render({&mqtt, 1});
  EXPECT_EQ(Lines(text, "quorvant_output"),
            "quorvant_output_queued{output=\"mqtt\"} 3\n"
            "quorvant_output_spooled{output=\"mqtt\"} 10\n"
            "quorvant_output_dropped_total{output=\"mqtt\"} 2\n");
  EXPECT_EQ(Lines(book.Render({}), "quorvant_output"), "");
}

TEST(SampleValue, IsTheShortestTextThatReadsBack) {
  EXPECT_EQ(SampleValue(0.1), "0.1");
  EXPECT_EQ(SampleValue(-5), "-5");
  // Written out, the number would take 22 digits, so the exponent form is the shorter one.
  EXPECT_EQ(SampleValue(1e21), "1e+21");
  EXPECT_EQ(SampleValue(NAN), "NaN");
  EXPECT_EQ(SampleValue(-INFINITY), "-Inf");
}

}  // namespace
}  // namespace quorvant
