/*
 * Compares InfluxLine's whole output with a literal, so escapes, order, skipped parts and the time
 * are checked together.
 */
#include "outputs/influx_line.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvant {
namespace {

PointReading Point(std::string name, std::string text, std::optional<double> number) {
  PointReading p;
  p.name = std::move(name);
  p.text = std::move(text);
  p.number = number;
  return p;
}

TEST(InfluxLine, DeviceTagsFieldsAndTheReadTimeInNanoseconds) {
  DeviceReading r;
  r.device = "hall 1,a";
  r.tags = {{"connection", "con0"}, {"unit", "1"}, {"empty", ""}, {"a=b", "c d"}};
  // 09:05:00 with 123456 microseconds, which the line shows as 1707642300 seconds followed by
  // 123456000 nanoseconds.
  r.at = {2024, 2, 11, 9, 5, 0, 123'456, 0};
  PointReading gone;
  gone.name = "gone";
  gone.failure = "no answer";
  r.points = {Point("voltage", "230.1", 230.1), gone, Point("model", "Q\"1\\\n", std::nullopt),
              Point("wild", "Nan", NAN), Point("count", "5", 5)};
  EXPECT_EQ(InfluxLine(r),
            "hall\\ 1\\,a,connection=con0,unit=1,a\\=b=c\\ d "
            "voltage=230.1,model=\"Q\\\"1\\\\\\n\",wild=\"Nan\",count=5 1707642300123456000");
  r.points = {gone};
  EXPECT_EQ(InfluxLine(r), "");  // nothing read: no line
}

}  // namespace
}  // namespace quorvant
