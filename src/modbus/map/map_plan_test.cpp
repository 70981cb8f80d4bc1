// The planner: merging within the gap and the request limits, the bits of a
// register in one request, and the splits a hole teaches: where a failed
// request is split, how later plans keep to the splits, and when they are
// forgotten.
#include "modbus/map/map_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "modbus/map/map_file.h"

namespace quorvant {
namespace {

// Points from "table,address,type" rows, named p0, p1, ...; overlaps allowed.
std::vector<MapPoint> Points(std::initializer_list<const char*> rows) {
  std::string text = "# overlap ok\nname,table,address,type\n";
  int n = 0;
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

std::string Text(const std::vector<PlannedRequest>& plan) {
  std::string out;
  for (const PlannedRequest& r : plan)
    out += std::string(kRegisterTypeWords[r.table]) + " " + std::to_string(r.address) + "+" +
           std::to_string(r.count) + ";";
  return out;
}

std::string Plan(const std::vector<MapPoint>& points, PlanLimits limits,
                 const MapSplits& splits = {}, std::vector<int> chosen = {}) {
  if (chosen.empty()) chosen = All(points);
  return Text(PlanRequests(points, chosen, limits, splits));
}

PlanLimits Gap(int gap, int most = kMaxRequestRegisters) { return {gap, most}; }

TEST(MapPlan, MergesWithinTheGapAndTheRequestLimits) {
  // Unsorted, two tables, an overlap, a gap of exactly 3 and one of 4.
  const auto points = Points({"hreg,20,u32", "ireg,1,", "hreg,10,f32", "hreg,11,", "hreg,25,",
                              "hreg,30,", "coil,1,", "coil,5,"});
  EXPECT_EQ(Plan(points, Gap(3)), "coil 1+5;ireg 1+1;hreg 10+2;hreg 20+6;hreg 30+1;");
  EXPECT_EQ(Plan(points, Gap(4)), "coil 1+5;ireg 1+1;hreg 10+2;hreg 20+11;");
  EXPECT_EQ(Plan(points, Gap(8)), "coil 1+5;ireg 1+1;hreg 10+21;");
  EXPECT_EQ(Plan(points, Gap(0)),
            "coil 1+1;coil 5+1;ireg 1+1;hreg 10+2;hreg 20+2;hreg 25+1;hreg 30+1;");
  // Only the chosen points.
  EXPECT_EQ(Plan(points, Gap(8), {}, {5, 0}), "hreg 20+11;");
  // 125 registers at most: 1..125 in one, 126 in the next.
  const auto wide = Points({"hreg,1,text100", "hreg,101,text25", "hreg,126,"});
  EXPECT_EQ(Plan(wide, Gap(16)), "hreg 1+125;hreg 126+1;");
  // The map's own limit; a point longer than it still goes in one request.
  EXPECT_EQ(Plan(wide, Gap(16, 32)), "hreg 1+100;hreg 101+26;");
  EXPECT_EQ(Plan(points, Gap(8, 6)), "coil 1+5;ireg 1+1;hreg 10+2;hreg 20+6;hreg 30+1;");
  // 2000 bits at most: coils 1, 101, .. 2001 a hundred apart; max counts registers only.
  std::vector<MapPoint> bits;
  for (int a = 1; a <= 2001; a += 100) {
    bits.push_back(Points({"coil,1,"})[0]);
    bits.back().address = a;
  }
  EXPECT_EQ(Plan(bits, Gap(125, 1)), "coil 1+1901;coil 2001+1;");
}

TEST(MapPlan, TheBitsOfARegisterShareOneRequest) {
  const auto points = Points({"hreg,30,bit0", "hreg,30,bit1", "hreg,31,", "hreg,30,bit7",
                              "hreg,30,bit15"});
  EXPECT_EQ(Plan(points, Gap(0)), "hreg 30+2;");
  MapSplits splits;
  splits.Add(kHreg, 31, 0);
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 30+1;hreg 31+1;");
  splits.Add(kHreg, 30, 0);  // a split where they start parts nothing of theirs
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 30+1;hreg 31+1;");
}

// How a request that met a hole is split: at the unused cells between its
// points first, else in halves of its points' start addresses.
TEST(MapPlan, AFailedRequestIsSplitAtItsHolesThenInHalves) {
  struct Case {
    std::vector<MapPoint> points;
    std::vector<int> at;
  } cases[] = {
      {Points({"hreg,1,", "hreg,2,", "hreg,3,", "hreg,10,f32", "hreg,20,"}), {10, 20}},
      {Points({"hreg,10,u32", "hreg,12,", "hreg,13,text4"}), {12}},  // 3 starts: the middle
      {Points({"hreg,10,", "hreg,11,", "hreg,12,", "hreg,13,"}), {12}},
      {Points({"hreg,10,u32", "hreg,11,"}), {11}},                             // an overlap
      {Points({"hreg,10,text8", "hreg,12,", "hreg,17,", "hreg,19,"}), {19}},   // within the text
      {Points({"hreg,30,bit0", "hreg,30,bit1", "hreg,30,u16"}), {}},           // one start
      {Points({"coil,1,", "coil,3,"}), {3}},
  };
  for (const Case& c : cases) {
    const auto plan = PlanRequests(c.points, All(c.points), Gap(16));
    ASSERT_EQ(plan.size(), 1u) << Text(plan);
    EXPECT_EQ(SplitAddresses(c.points, plan[0]), c.at) << Text(plan);
  }
}

// A hole is found by splitting until only it fails, as a read does: each
// failed request split, its parts planned again with the splits.
TEST(MapPlan, SplittingFindsAHoleAndLaterPlansKeepTheParts) {
  auto points = Points({});
  for (int a = 10; a <= 25; ++a) {
    points.push_back(Points({"hreg,1,"})[0]);
    points.back().address = a;
  }
  // The device's hole: hreg 15-17.
  const auto inHole = [](const PlannedRequest& r) {
    return r.address <= 17 && r.address + r.count > 15;
  };
  MapSplits splits;
  std::vector<PlannedRequest> queue = PlanRequests(points, All(points), Gap(16), splits);
  int sent = 0, failedAlone = 0;
  while (!queue.empty()) {
    PlannedRequest r = queue.front();
    queue.erase(queue.begin());
    ++sent;
    if (!inHole(r)) continue;
    const std::vector<int> at = SplitAddresses(points, r);
    if (at.empty()) {
      ++failedAlone;
      continue;
    }
    for (int a : at) splits.Add(kHreg, a, 0);
    auto parts = PlanRequests(points, r.points, Gap(16), splits);
    queue.insert(queue.begin(), parts.begin(), parts.end());
  }
  EXPECT_EQ(failedAlone, 3);  // 15, 16 and 17
  EXPECT_LT(sent, 16);        // fewer than a request a point
  // Next time: the parts around the hole at once, and the hole's points alone.
  EXPECT_EQ(Plan(points, Gap(16), splits),
            "hreg 10+4;hreg 14+1;hreg 15+1;hreg 16+1;hreg 17+1;hreg 18+8;");
}

TEST(MapPlan, SplitsAreForgottenAfterTheirLifetime) {
  const auto points = Points({"hreg,1,", "hreg,5,", "hreg,9,"});
  MapSplits splits;
  splits.Add(kHreg, 5, 1000);
  splits.Add(kHreg, 9, 1000 + kSplitLifetimeMs / 2);
  EXPECT_TRUE(splits.Parts(kHreg, 1, 5));
  EXPECT_FALSE(splits.Parts(kHreg, 5, 5));
  EXPECT_FALSE(splits.Parts(kIreg, 1, 9));
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 1+1;hreg 5+1;hreg 9+1;");
  splits.Expire(1000 + kSplitLifetimeMs - 1);
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 1+1;hreg 5+1;hreg 9+1;");
  splits.Expire(1000 + kSplitLifetimeMs);  // the first is tried again
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 1+5;hreg 9+1;");
  splits.Expire(1000 + kSplitLifetimeMs * 3 / 2);
  EXPECT_TRUE(splits.Empty());
  EXPECT_EQ(Plan(points, Gap(16), splits), "hreg 1+9;");
}

}  // namespace
}  // namespace quorvant
