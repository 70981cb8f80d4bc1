// The planner: merging within the gap and the request limits, the bits of a
// register in one request, and the splits a hole teaches: where a failed
// request is split, how later plans keep to the splits, and when they are
// forgotten.
#include "modbus/map/map_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// Where a request that met a hole is split in two: in the middle run of
// unused cells between its points, else in the middle of its points' starts.
TEST(MapPlan, AFailedRequestIsSplitAtItsUnusedCellsElseInHalves) {
  struct Case {
    std::vector<MapPoint> points;
    std::optional<int> at;
  } cases[] = {
      {Points({"hreg,1,", "hreg,2,", "hreg,3,", "hreg,10,f32", "hreg,20,"}), 20},
      {Points({"hreg,1,", "hreg,5,", "hreg,9,", "hreg,13,"}), 9},
      {Points({"hreg,10,u32", "hreg,12,", "hreg,13,text4"}), 12},  // 3 starts: the middle
      {Points({"hreg,10,", "hreg,11,", "hreg,12,", "hreg,13,"}), 12},
      {Points({"hreg,10,u32", "hreg,11,"}), 11},                            // an overlap
      {Points({"hreg,10,text8", "hreg,12,", "hreg,17,", "hreg,19,"}), 19},  // within the text
      {Points({"hreg,30,bit0", "hreg,30,bit1", "hreg,30,u16"}), std::nullopt},  // one start
      {Points({"coil,1,", "coil,3,"}), 3},
  };
  for (const Case& c : cases) {
    const auto plan = PlanRequests(c.points, All(c.points), Gap(16));
    ASSERT_EQ(plan.size(), 1u) << Text(plan);
    EXPECT_EQ(SplitAddress(c.points, plan[0]), c.at) << Text(plan);
  }
}

// A device with holes: each request answered unless it reaches one.
struct HoleyDevice {
  std::vector<std::pair<int, int>> holes;  // first and last register
  bool Reaches(const PlannedRequest& r) const {
    return std::any_of(holes.begin(), holes.end(), [&](const auto& h) {
      return r.address <= h.second && r.address + r.count > h.first;
    });
  }
};

// One read as ReadMapPoints makes it: what was sent, and the points not read.
std::string Read(const std::vector<MapPoint>& points, const HoleyDevice& device,
                 MapSplits& splits, std::vector<int>* unread = nullptr) {
  ReadPlan plan(points, PlanRequests(points, All(points), Gap(16), splits));
  std::string sent;
  while (!plan.Done()) {
    const PlannedRequest r = plan.Next();
    sent += Text({r});
    if (!device.Reaches(r)) {
      plan.Answered(splits, 0);
      sent += " ";
    } else if (plan.Refused(true, splits, 0)) {
      sent += "! ";
    } else {
      sent += "x ";
      if (unread != nullptr) unread->insert(unread->end(), r.points.begin(), r.points.end());
    }
  }
  return sent;
}

std::vector<MapPoint> SideBySide(int first, int last) {
  std::vector<MapPoint> points;
  for (int a = first; a <= last; ++a) {
    points.push_back(Points({"hreg,1,"})[0]);
    points.back().address = a;
  }
  return points;
}

// A hole is found by halving the requests that reach it; the splits whose
// halves were both answered are kept, the tries are not, and a point in the
// hole is kept apart: the next read sends the fewest requests around it.
TEST(MapPlan, HalvingFindsTheHoleAndKeepsOnlyTheSplitsThatPartIt) {
  const auto run = SideBySide(10, 25);  // sixteen points
  const HoleyDevice device{{{15, 17}}};
  MapSplits splits;
  std::vector<int> unread;
  EXPECT_EQ(Read(run, device, splits, &unread),
            "hreg 10+16;! hreg 10+8;! hreg 10+4; hreg 14+4;! hreg 14+2;! hreg 14+1; "
            "hreg 15+1;x hreg 16+2;! hreg 16+1;x hreg 17+1;x hreg 18+8; ");
  EXPECT_EQ(unread, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(Read(run, device, splits),
            "hreg 10+5; hreg 15+1;x hreg 16+1;x hreg 17+1;x hreg 18+8; ");
  // Clusters of points with unused cells between them, the hole in one of
  // those: split at the unused cells only, and in the end only at the hole.
  const auto spaced = Points({"hreg,1,", "hreg,3,", "hreg,6,", "hreg,8,", "hreg,11,",
                              "hreg,14,", "hreg,16,"});
  MapSplits learnt;
  const HoleyDevice near{{{9, 9}}};
  EXPECT_EQ(Read(spaced, near, learnt), "hreg 1+16;! hreg 1+8; hreg 11+6; ");
  EXPECT_EQ(Read(spaced, near, learnt), "hreg 1+8; hreg 11+6; ");
  MapSplits deeper;
  const HoleyDevice far{{{4, 4}}};
  EXPECT_EQ(Read(spaced, far, deeper),
            "hreg 1+16;! hreg 1+8;! hreg 1+3; hreg 6+3; hreg 11+6; ");
  EXPECT_EQ(Read(spaced, far, deeper), "hreg 1+3; hreg 6+11; ");  // the try at 11 is not kept
  // Refused for another reason than a hole: nothing is split or learnt.
  ReadPlan plan(spaced, PlanRequests(spaced, All(spaced), Gap(16)));
  MapSplits none;
  EXPECT_FALSE(plan.Refused(false, none, 0));
  EXPECT_TRUE(plan.Done());
  EXPECT_TRUE(none.Empty());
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
