// The exposition of the readings' metrics.
#include "outputs/metrics.h"

#include <charconv>
#include <cmath>

namespace quorvant {

// The exception code becomes part of the label, so code 2 is counted under "exception_2", apart
// from the other codes.
std::string ResultLabel(const RequestOutcome& outcome) {
  switch (outcome.result) {
    case RequestResult::kOk: return "ok";
    case RequestResult::kNoAnswer: return "no_answer";
    case RequestResult::kException: return "exception_" + std::to_string(outcome.exceptionCode);
    case RequestResult::kChecksum: return "checksum";
    case RequestResult::kMalformed: return "malformed";
  }
  // Reached only with a value outside the enumerators; the function still has to return a string.
  return "malformed";
}

std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string SampleValue(double value) {
  // NaN and the infinities are taken out first because to_chars would spell them in its own way,
  // not as the format wants.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough and done.ec needs no test.
  char buffer[32];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, done.ptr);
}

// Folds one reading into the device's running state: point values and the up flag are replaced,
// while request counts and times add up.
void MetricsBook::Take(const DeviceReading& reading) {
  Device& d = devices_[reading.device];
  for (const PointReading& p : reading.points) {
    Point& point = d.points[p.name];
    point.unit = p.unit;
    // A failed read clears the old value, so Render leaves the point out instead of showing a
    // stale number.
    point.value = p.Read() ? p.number : std::nullopt;
  }
  for (const RequestOutcome& r : reading.requests) ++d.requests[ResultLabel(r)];
  if (reading.responseUs) {
    const double seconds = static_cast<double>(*reading.responseUs) / 1e6;
    // A time is counted once, in the first bucket whose bound it does not pass: 1000 us is 0.001 s
    // and lands in bucket 0. 7 s passes the last bound of 5, so it lands in none and shows up in
    // observed alone.
    for (size_t b = 0; b < kBuckets.size(); ++b)
      if (seconds <= kBuckets[b]) {
        ++d.buckets[b];
        break;
      }
    ++d.observed;
    d.seconds += seconds;
  }
  d.up = reading.Whole();
}

// Writes one metric family after another, each under its own head, as the format wants a family's
// samples together. The maps are sorted by key, so the same state gives the same text.
std::string MetricsBook::Render(std::span<const OutputCounters> outputs) const {
  std::string out;
  auto head = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto device = [](const std::string& name) { return "device=\"" + LabelValue(name) + "\""; };

  head("quorvant_point", "gauge", "The last value read of a point, in its unit.");
  for (const auto& [name, d] : devices_)
    for (const auto& [pointName, p] : d.points)
      if (p.value)
        out += "quorvant_point{" + device(name) + ",point=\"" + LabelValue(pointName) +
               "\",unit=\"" + LabelValue(p.unit) + "\"} " + SampleValue(*p.value) + "\n";

  head("quorvant_requests_total", "counter", "Requests sent to a device, by result.");
  // The result goes out without LabelValue because ResultLabel builds it from fixed words and
  // digits, which need no escaping.
  for (const auto& [name, d] : devices_)
    for (const auto& [result, count] : d.requests)
      out += "quorvant_requests_total{" + device(name) + ",result=\"" + result + "\"} " +
             std::to_string(count) + "\n";

  head("quorvant_response_seconds", "histogram",
       "The time a device took to answer the requests of one read.");
  for (const auto& [name, d] : devices_) {
    // Take counts a time in one bucket, but the format wants each bucket to include the smaller
    // ones, so the sum is built here. With 1 ms and 7 s observed, the bounds from 0.001 to 5 each
    // show 1.
    int64_t cumulative = 0;
    for (size_t b = 0; b < kBuckets.size(); ++b) {
      cumulative += d.buckets[b];
      out += "quorvant_response_seconds_bucket{" + device(name) + ",le=\"" +
             SampleValue(kBuckets[b]) + "\"} " + std::to_string(cumulative) + "\n";
    }
    // observed also holds the times past the last bound, so +Inf equals the _count line below.
    out += "quorvant_response_seconds_bucket{" + device(name) + ",le=\"+Inf\"} " +
           std::to_string(d.observed) + "\n";
    out += "quorvant_response_seconds_sum{" + device(name) + "} " + SampleValue(d.seconds) + "\n";
    out += "quorvant_response_seconds_count{" + device(name) + "} " +
           std::to_string(d.observed) + "\n";
  }

  head("quorvant_device_up", "gauge", "1 when the last read of a device brought every point.");
  for (const auto& [name, d] : devices_)
    out += "quorvant_device_up{" + device(name) + "} " + (d.up ? "1" : "0") + "\n";

  // Without outputs, even the heads of their families are left out.
  if (outputs.empty()) return out;
  auto counters = [&](const char* name, const char* type, const char* help,
                      int64_t OutputCounters::*member) {
    head(name, type, help);
    for (const OutputCounters& o : outputs)
      out += std::string(name) + "{output=\"" + LabelValue(o.output) + "\"} " +
             std::to_string(o.*member) + "\n";
  };
  counters("quorvant_output_queued", "gauge", "Messages of an output waiting in memory.",
           &OutputCounters::queued);
  counters("quorvant_output_spooled", "gauge", "Messages of an output waiting in its spool file.",
           &OutputCounters::spooled);
  counters("quorvant_output_dropped_total", "counter",
           "Messages of an output dropped past its limits.", &OutputCounters::dropped);
  return out;
}

}  // namespace quorvant
