// Point values: raw and scaled texts, scaling back rounded to the type with
// its range checked, bits of a register, text and the planner's merging.
#include "modbus/map/map_point.h"

#include <gtest/gtest.h>

#include "modbus/map/map_file.h"
#include "modbus/map/map_plan.h"

namespace quorvant {
namespace {

using Cells = std::vector<uint16_t>;

// Builds the point through the map file reader, so it has the defaults and checks of a real row. A
// bad row fails the test and returns a default point rather than indexing an empty list.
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
  // Scaling back: (-12.3 + 40) / 0.1 = 277, and 10 / -2 = -5, which is 0xFFFB. Word order:
  // 4000000000 is 0xEE6B2800, so cdab puts 0x2800 first; 1.25 is 0x3FA00000, whose bytes badc
  // swaps within each register.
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
    // Number points ignore the current cells, so an empty span will do.
    auto cells = EncodePoint(p, c.shown, {});
    // Ends the test before an empty optional is dereferenced.
    ASSERT_TRUE(cells) << c.row;
    EXPECT_EQ(*cells, c.cells) << c.row;
    EXPECT_EQ(ScaledText(p, *cells), c.shown) << c.row;
    EXPECT_EQ(RawText(p, *cells), c.raw) << c.row;
  }
}

TEST(MapPoint, RoundsToTheTypeAndChecksTheRange) {
  const MapPoint v = Point("v,ireg,1,u16,,0.1,");
  // 230.54 / 0.1 is 2305.4 and rounds down; 230.56 gives 2305.6 and rounds up.
  EXPECT_EQ(*EncodePoint(v, "230.54", {}), Cells{2305});
  EXPECT_EQ(*EncodePoint(v, "230.56", {}), Cells{2306});
  EXPECT_EQ(*EncodePoint(v, "6553.5", {}), Cells{65535});
  // 6553.6 scales back to 65536, one above the largest u16.
  EXPECT_FALSE(EncodePoint(v, "6553.6", {}));
  // This scales back to -1, below the range of an unsigned type.
  EXPECT_FALSE(EncodePoint(v, "-0.1", {}));
  EXPECT_FALSE(EncodePoint(v, "abc", {}));
  EXPECT_FALSE(EncodePoint(v, "Nan", {}));
  EXPECT_EQ(PointRangeText(v), " 0-6553.5");
  // -32768 x -2 = 65536 and 32767 x -2 = -65534, so the ends must be swapped to show the smaller
  // first.
  EXPECT_EQ(PointRangeText(Point("n,hreg,1,s16,,-2,")), " -65534-65536");
  // Unscaled integers take what let takes: exact values, hex bit patterns.
  const MapPoint s = Point("s,hreg,1,s16,,,");
  // As a number 65535 would not fit s16; as a bit pattern it fills the register and means -1.
  EXPECT_EQ(*EncodePoint(s, "$FFFF", {}), Cells{0xFFFF});
  EXPECT_EQ(*EncodePoint(s, "12.6", {}), Cells{13});
  EXPECT_FALSE(EncodePoint(s, "32768", {}));
  EXPECT_EQ(PointRangeText(s), " -32768-32767");
  const MapPoint u = Point("u,hreg,1,u64,,,");
  // The largest u64 must come through without losing a digit. The extra parentheses keep the
  // commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(*EncodePoint(u, "18446744073709551615", {}), (Cells{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  // 1e39 lies above the largest finite f32, about 3.4e38.
  EXPECT_FALSE(EncodePoint(Point("f,hreg,1,f32,,,"), "1e39", {}));
}

TEST(MapPoint, BitsAndText) {
  const MapPoint b = Point("b,hreg,1,bit3,,,");
  // Bit 3 is 0x0008: 0x8001 gains it and keeps its other bits. Below, the lower-case l clears only
  // that bit of 0xFFFF.
  EXPECT_EQ(*EncodePoint(b, "TRUE", Cells{0x8001}), Cells{0x8009});
  EXPECT_EQ(*EncodePoint(b, "l", Cells{0xFFFF}), Cells{0xFFF7});
  EXPECT_EQ(RawText(b, Cells{0x0008}), "1");
  EXPECT_FALSE(EncodePoint(b, "2", Cells{0}));
  const MapPoint coil = Point("c,coil,1,,,,");
  EXPECT_EQ(*EncodePoint(coil, "h", {}), Cells{1});
  EXPECT_EQ(ScaledText(coil, Cells{1}), "1");
  const MapPoint t = Point("t,hreg,1,text3,,,");
  // Three characters fill one and a half registers: C takes the high byte of the second, and the
  // rest is NUL.
  EXPECT_EQ(*EncodePoint(t, "ABC", {}), (Cells{0x4142, 0x4300, 0}));
  EXPECT_EQ(RawText(t, Cells{0x4142, 0x4300, 0x4445}), "ABC");  // ends at the NUL
  EXPECT_EQ(RawText(t, Cells{0x4142, 0x4344, 0x4546}), "ABCDEF");
  // Three registers hold six characters, so the seventh makes the whole text fail rather than be
  // cut.
  EXPECT_FALSE(EncodePoint(t, "ABCDEFG", {}));
  const MapPoint swapped = Point("t,hreg,1,text2,badc,,");
  // With bytes swapped, the lone C lands in the low byte and its NUL in the high one.
  EXPECT_EQ(*EncodePoint(swapped, "ABC", {}), (Cells{0x4241, 0x0043}));
  EXPECT_EQ(RawText(swapped, Cells{0x4241, 0x0043}), "ABC");
}

TEST(MapPoint, BufferCellsOfEachTable) {
  RegisterBuffer r;
  // A u32 at 9998 ends at 9999, the last address. The cells are stored and read as they stand; the
  // cdab order matters only when a value is decoded.
  const MapPoint c = Point("c,hreg,9998,u32,cdab,,");
  StorePointCells(r, c, Cells{1, 2});
  EXPECT_EQ(r.hreg[9998], 1);
  EXPECT_EQ(r.hreg[9999], 2);
  EXPECT_EQ(PointCells(r, c), (Cells{1, 2}));
  const MapPoint d = Point("d,dinp,7,,,,");
  // Any nonzero cell sets a bit, so 5 is stored and read back as 1.
  StorePointCells(r, d, Cells{5});
  EXPECT_EQ(r.dinp[7], 1);
  EXPECT_EQ(PointCells(r, d), Cells{1});
}

// Points from "table:address:cells" words; u16 for one register, text for more.
std::vector<MapPoint> Points(std::initializer_list<const char*> rows) {
  std::string text = "name,table,address,type\n";
  int n = 0;
  // Numbered names keep the rows unique, as the reader refuses duplicates.
  for (const char* row : rows) text += "p" + std::to_string(n++) + "," + row + "\n";
  MapFile f = ParseMapFile(text);
  EXPECT_TRUE(f.errors.empty());
  return f.points;
}

std::vector<int> All(const std::vector<MapPoint>& points) {
  std::vector<int> all;
  for (size_t i = 0; i < points.size(); ++i) all.push_back(static_cast<int>(i));
  return all;
}

std::string Plan(const std::vector<MapPoint>& points, int gap, std::vector<bool> alone = {},
                 std::vector<int> chosen = {}) {
  // An empty choice means every point here, so this helper cannot plan an empty selection.
  if (chosen.empty()) chosen = All(points);
  std::string out;
  for (const PlannedRequest& r : PlanRequests(points, chosen, gap, alone))
    out += std::string(kRegisterTypeWords[r.table]) + " " + std::to_string(r.address) + "+" +
           std::to_string(r.count) + ";";
  return out;
}

TEST(MapPlan, MergesWithinTheGapAndTheRequestLimits) {
  // Unsorted, two tables, an overlap, a gap of exactly 3 and one of 4.
  const auto points = Points({"hreg,20,u32", "ireg,1,", "hreg,10,f32", "hreg,11,", "hreg,25,",
                              "hreg,30,", "coil,1,", "coil,5,"});
  // f32 at 10 covers 10-11 and the point at 11 overlaps it. From 21 to 25 three cells lie unused,
  // so they join as 20+6; from 25 to 30 there are four, so 30 stands alone until the gap is 4.
  EXPECT_EQ(Plan(points, 3), "coil 1+5;ireg 1+1;hreg 10+2;hreg 20+6;hreg 30+1;");
  EXPECT_EQ(Plan(points, 4), "coil 1+5;ireg 1+1;hreg 10+2;hreg 20+11;");
  // Between 11 and 20 lie eight unused cells, so all of 10-30 becomes one request of 21.
  EXPECT_EQ(Plan(points, 8), "coil 1+5;ireg 1+1;hreg 10+21;");
  EXPECT_EQ(Plan(points, 0), "coil 1+1;coil 5+1;ireg 1+1;hreg 10+2;hreg 20+2;hreg 25+1;hreg 30+1;");
  // Only the chosen points.
  EXPECT_EQ(Plan(points, 8, {}, {5, 0}), "hreg 20+11;");
  // 125 registers at most: 1..125 in one, 126 in the next.
  const auto wide = Points({"hreg,1,text100", "hreg,101,text25", "hreg,126,"});
  EXPECT_EQ(Plan(wide, 16), "hreg 1+125;hreg 126+1;");
  // 2000 bits at most: coils 1, 101, .. 2001 a hundred apart.
  std::vector<MapPoint> bits;
  // Each coil is read at address 1 and then moved. They all share the name p0, which the planner
  // never looks at.
  for (int a = 1; a <= 2001; a += 100) bits.push_back(Points({"coil,1,"})[0]), bits.back().address = a;
  // Coils 1 to 1901 span 1901 bits; taking in 2001 would make 2001, one over the limit.
  EXPECT_EQ(Plan(bits, 125), "coil 1+1901;coil 2001+1;");
}

TEST(MapPlan, PointsMarkedAloneGetRequestsOfTheirOwn) {
  const auto points = Points({"hreg,1,", "hreg,2,", "hreg,3,", "hreg,4,"});
  // Point 2 neither joins the request of 1 nor lets 3 join its own, though all four registers are
  // adjacent; 3 and 4 merge again.
  EXPECT_EQ(Plan(points, 16, {false, true, false, false}), "hreg 1+1;hreg 2+1;hreg 3+2;");
}

}  // namespace
}  // namespace quorvant
