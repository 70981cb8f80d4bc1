// The readings as metrics in the text exposition format that scrapers read:
// the last value of each point, the requests by result, a histogram of the
// response times and whether each device answered, per device, and the
// counters of the outputs. Memory grows with the devices and points only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outputs/reading.h"

namespace quorvant {

class MetricsBook {
 public:
  // The upper bounds of the response-time histogram, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   5};

  void Take(const DeviceReading& reading);
  // The whole exposition, the outputs' counters last.
  std::string Render(std::span<const OutputCounters> outputs) const;

 private:
  struct Point {
    std::string unit;
    std::optional<double> value;  // the last read value; none when the last read failed
  };
  struct Device {
    std::map<std::string, Point> points;  // by name
    std::map<std::string, int64_t> requests;  // by result label
    std::array<int64_t, kBuckets.size()> buckets{};  // not cumulative
    int64_t observed = 0;
    double seconds = 0;
    bool up = false;
  };
  std::map<std::string, Device> devices_;
};

// A label value with \, " and line feeds escaped, as the format has it.
std::string LabelValue(std::string_view text);
// A sample value: the shortest digits that read back the same, NaN, +Inf, -Inf.
std::string SampleValue(double value);

}  // namespace quorvant
