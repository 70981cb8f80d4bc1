// Point values: raw and scaled texts, scaling back rounded to the type with
// its range checked, bits of a register, text.
#include "modbus/map/map_point.h"

#include <gtest/gtest.h>

#include "modbus/map/map_file.h"

namespace quorvant {
namespace {

using Cells = std::vector<uint16_t>;

// Empty fields leave the column at its default. EXPECT does not end the test, so a row without a
// point gives a default MapPoint instead of an index into an empty vector.
MapPoint Point(const char* row) {
  MapFile f = ParseMapFile(std::string("name,table,address,type,order,scale,offset\n") + row);
  EXPECT_TRUE(f.errors.empty()) << row;
  return f.points.empty() ? MapPoint{} : f.points[0];
}

TEST(MapPoint, ScaledValuesRoundTripAndRefuseOutOfRange) {
  struct Case {
    const char* row;
    const char* shown;  // stored, then shown again
    Cells cells;
    const char* raw;
  };
  // Each row fixes the arithmetic and the word order together. 10 / -2 is -5, stored as 0xFFFB;
  // 4000000000 is 0xEE6B2800, and cdab puts its low word first; 1250 / 1000 is 1.25, or
  // 0x3FA00000, whose first register badc swaps to 0xA03F.
  const Case cases[] = {
      {"v,ireg,1,u16,,0.1,", "230.5", {2305}, "2305"},
      {"f,ireg,1,u16,,0.01,", "49.99", {4999}, "4999"},
      {"t,ireg,1,s16,,0.1,-40", "-12.3", {277}, "277"},
      {"n,hreg,1,s16,,-2,", "10", {0xFFFB}, "-5"},
      {"c,hreg,1,u32,cdab,,", "4000000000", {0x2800, 0xEE6B}, "4000000000"},
      {"e,hreg,1,u64,,0.001,", "123456789012.345", {0, 0x7048, 0x860D, 0xDF79},
       "123456789012345"},
      {"p,hreg,1,f32,badc,1000,", "1250", {0xA03F, 0x0000}, "1.25"},
      {"d,hreg,1,f64,dcba,,", "-0.5", {0, 0, 0, 0x00E0BF}, "-0.5"},
  };
  for (const Case& c : cases) {
    const MapPoint p = Point(c.row);
    // Numbers ignore the current cells, so none are passed.
    auto cells = EncodePoint(p, c.shown, {});
    // ASSERT ends the test here, before the empty optional would be dereferenced below.
    ASSERT_TRUE(cells) << c.row;
    EXPECT_EQ(*cells, c.cells) << c.row;
    EXPECT_EQ(ScaledText(p, *cells), c.shown) << c.row;
    EXPECT_EQ(RawText(p, *cells), c.raw) << c.row;
  }
}

TEST(MapPoint, RoundsToTheTypeAndChecksTheRange) {
  const MapPoint v = Point("v,ireg,1,u16,,0.1,");
  // 230.54 is 2305.4 raw and goes down, 230.56 is 2305.6 and goes up.
  EXPECT_EQ(*EncodePoint(v, "230.54", {}), Cells{2305});
  EXPECT_EQ(*EncodePoint(v, "230.56", {}), Cells{2306});
  // The last value that fits: 65535 x 0.1. One step further is 65536 raw, and -0.1 is -1 raw,
  // below an unsigned type.
  EXPECT_EQ(*EncodePoint(v, "6553.5", {}), Cells{65535});
  EXPECT_FALSE(EncodePoint(v, "6553.6", {}));
  EXPECT_FALSE(EncodePoint(v, "-0.1", {}));
  EXPECT_FALSE(EncodePoint(v, "abc", {}));
  // NaN is a value only for the float types.
  EXPECT_FALSE(EncodePoint(v, "Nan", {}));
  EXPECT_EQ(PointRangeText(v), " 0-6553.5");
  // A negative bound reads better with "to".
  EXPECT_EQ(PointRangeText(Point("n,hreg,1,s16,,-2,")), " -65534 to 65536");
  // -32768 x 0.5 - 10 = -16394 and 32767 x 0.5 - 10 = 16373.5.
  EXPECT_EQ(PointRangeText(Point("n,hreg,1,s16,,0.5,-10")), " -16394 to 16373.5");
  // The form with "to" depends on the low bound alone; here both are negative, the high one being
  // 65535 - 70000.
  EXPECT_EQ(PointRangeText(Point("n,hreg,1,u16,,1,-70000")), " -70000 to -4465");
  // Unscaled integers take what let takes: exact values, hex bit patterns.
  const MapPoint s = Point("s,hreg,1,s16,,,");
  // As a number 65535 would be beyond an s16; as a bit pattern it is -1.
  EXPECT_EQ(*EncodePoint(s, "$FFFF", {}), Cells{0xFFFF});
  EXPECT_EQ(*EncodePoint(s, "12.6", {}), Cells{13});
  EXPECT_FALSE(EncodePoint(s, "32768", {}));
  EXPECT_EQ(PointRangeText(s), " -32768 to 32767");
  EXPECT_EQ(PointRangeText(Point("s,hreg,1,s64,,,")),
            " -9223372036854775808 to 9223372036854775807");
  EXPECT_EQ(PointRangeText(Point("s,hreg,1,u64,,,")), " 0-18446744073709551615");
  const MapPoint u = Point("u,hreg,1,u64,,,");
  // The largest u64 must come through without losing a digit.
  EXPECT_EQ(*EncodePoint(u, "18446744073709551615", {}), (Cells{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  // 1e39 lies above the largest f32, about 3.4e38.
  EXPECT_FALSE(EncodePoint(Point("f,hreg,1,f32,,,"), "1e39", {}));
}

TEST(MapPoint, BitsAndText) {
  const MapPoint b = Point("b,hreg,1,bit3,,,");
  // Bit 3 is the mask 0x0008, and bits 0 and 15 must survive the change.
  EXPECT_EQ(*EncodePoint(b, "TRUE", Cells{0x8001}), Cells{0x8009});
  EXPECT_EQ(*EncodePoint(b, "l", Cells{0xFFFF}), Cells{0xFFF7});
  EXPECT_EQ(RawText(b, Cells{0x0008}), "1");
  EXPECT_FALSE(EncodePoint(b, "2", Cells{0}));
  // A coil needs no type word: the empty field gives a bool point of one cell.
  const MapPoint coil = Point("c,coil,1,,,,");
  EXPECT_EQ(*EncodePoint(coil, "h", {}), Cells{1});
  EXPECT_EQ(ScaledText(coil, Cells{1}), "1");
  const MapPoint t = Point("t,hreg,1,text3,,,");
  EXPECT_EQ(*EncodePoint(t, "ABC", {}), (Cells{0x4142, 0x4300, 0}));
  // The third register still holds characters, which must not show after the NUL.
  EXPECT_EQ(RawText(t, Cells{0x4142, 0x4300, 0x4445}), "ABC");  // ends at the NUL
  EXPECT_EQ(RawText(t, Cells{0x4142, 0x4344, 0x4546}), "ABCDEF");
  // Seven characters are one more than three registers hold.
  EXPECT_FALSE(EncodePoint(t, "ABCDEFG", {}));
  const MapPoint swapped = Point("t,hreg,1,text2,badc,,");
  // In the swapped order the odd last character lands in the low byte.
  EXPECT_EQ(*EncodePoint(swapped, "ABC", {}), (Cells{0x4241, 0x0043}));
  EXPECT_EQ(RawText(swapped, Cells{0x4241, 0x0043}), "ABC");
}

// Floats show the fewest digits that store the same float again, scaled or
// not; the decimals column fixes the digits after the point for any number.
TEST(MapPoint, FloatTextsAndDecimals) {
  // These cases go one way, from cells to shown text. 0xFFFF is -1 as s16, so x 0.001 with two
  // decimals would print "-0.00" if the sign stayed.
  struct Case {
    const char* row;
    Cells cells;
    const char* shown;
  } cases[] = {
      {"f,hreg,1,f32,,,", {0x3DCC, 0xCCCD}, "0.1"},
      {"f,hreg,1,f32,,1000,", {0x3AC4, 0x9BA6}, "1.5"},        // 0.0015 x 1000
      {"f,hreg,1,f32,,0.1,", {0x4366, 0x8000}, "23.05"},
      {"f,hreg,1,f32,,1,1000000", {0x3A83, 0x126F}, "1000000.001"},
      {"f,hreg,1,f32,,,,2", {0x3DCC, 0xCCCD}, "0.10"},
      {"f,hreg,1,f32,,,,0", {0x4366, 0x8000}, "230"},           // 230.5 to even
      {"f,hreg,1,f32,,,,3", {0x7FC0, 0}, "Nan"},
      {"v,hreg,1,u16,,0.1,,1", {2301}, "230.1"},
      {"v,hreg,1,u16,,0.1,,3", {2301}, "230.100"},
      {"v,hreg,1,s16,,0.001,,2", {0xFFFF}, "0.00"},             // no "-0.00"
      {"v,hreg,1,s16,,,,1", {0xFFFE}, "-2.0"},
      {"d,hreg,1,f64,,,,", {0x3FB9, 0x9999, 0x9999, 0x999A}, "0.1"},
  };
  for (const Case& c : cases) {
    MapFile f = ParseMapFile(std::string("name,table,address,type,order,scale,offset,decimals\n") +
                             c.row + "\n");
    // Ends the test on a row that did not parse, before points[0] is read.
    ASSERT_TRUE(f.errors.empty()) << c.row;
    EXPECT_EQ(ScaledText(f.points[0], c.cells), c.shown) << c.row;
  }
}

TEST(MapPoint, BufferCellsOfEachTable) {
  RegisterBuffer r;
  // A u32 at 9998 takes two cells, 9998 and 9999.
  const MapPoint c = Point("c,hreg,9998,u32,cdab,,");
  StorePointCells(r, c, Cells{1, 2});
  // The buffer functions copy cells in address order; cdab matters only when a value is encoded or
  // decoded.
  EXPECT_EQ(r.hreg[9998], 1);
  EXPECT_EQ(r.hreg[9999], 2);
  EXPECT_EQ(PointCells(r, c), (Cells{1, 2}));
  const MapPoint d = Point("d,dinp,7,,,,");
  // In a bit table any value but 0 is stored as 1, so the 5 comes back as 1.
  StorePointCells(r, d, Cells{5});
  EXPECT_EQ(r.dinp[7], 1);
  EXPECT_EQ(PointCells(r, d), Cells{1});
}

}  // namespace
}  // namespace quorvant
