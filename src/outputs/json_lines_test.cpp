/*
 * Compares whole output strings for one reading and for one instant at three UTC offsets, so key
 * order, quoting and the cut from microseconds to milliseconds are pinned exactly.
 */
#include "outputs/json_lines.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

TEST(JsonLine, NamesTheDeviceTheZonedTimeAndEachValueOrItsError) {
  DeviceReading r;
  r.device = "con0";
  r.at = {2026, 12, 25, 22, 4, 20, 328'000, 3600};
  // None of the three sets number, so 230.1 goes out bare and Q"1 goes out quoted with the text as
  // the only value given.
  PointReading voltage, model, gone;
  voltage.name = "voltage";
  voltage.text = "230.1";
  model.name = "model";
  model.text = "Q\"1";
  gone.name = "gone";
  gone.failure = "exception 2";
  r.points = {voltage, model, gone};
  EXPECT_EQ(JsonLine(r),
            "{\"device\":\"con0\",\"time\":\"2026-12-25T22:04:20.328+01:00\",\"values\":"
            "{\"voltage\":230.1,\"model\":\"Q\\\"1\",\"gone\":{\"error\":\"exception 2\"}}}");
}

TEST(Rfc3339Time, GivesTheOffsetOrZAndUnixNsTakesItOff) {
  // 09:05 at offset 0, 04:05 at -18000 s and 14:35 at 19800 s are the same instant, so the texts
  // differ while UnixNs must agree.
  const LocalTime utc{2024, 2, 11, 9, 5, 0, 123'456, 0};
  const LocalTime west{2024, 2, 11, 4, 5, 0, 123'456, -5 * 3600};
  const LocalTime india{2024, 2, 11, 14, 35, 0, 123'456, 19800};
  EXPECT_EQ(Rfc3339Time(utc), "2024-02-11T09:05:00.123Z");
  EXPECT_EQ(Rfc3339Time(west), "2024-02-11T04:05:00.123-05:00");
  EXPECT_EQ(Rfc3339Time(india), "2024-02-11T14:35:00.123+05:30");
  EXPECT_EQ(UnixNs(utc), 1707642300'123'456'000);
  EXPECT_EQ(UnixNs(west), UnixNs(utc));
  EXPECT_EQ(UnixNs(india), UnixNs(utc));
}

}  // namespace
}  // namespace quorvant
