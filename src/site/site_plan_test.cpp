// Rate groups and the merged requests of the groups due together.
#include "site/site_plan.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

SiteDevice DeviceWithRates(int count, const std::vector<int>& rates) {
  SiteDevice d;
  d.everyMs = 1000;
  for (int i = 0; i < count; ++i) {
    MapPoint p;
    p.name = "p" + std::to_string(i);
    p.address = 1 + i;
    p.everyMs = rates[static_cast<size_t>(i) % rates.size()];
    d.points.push_back(p);
  }
  return d;
}

TEST(SitePlan, GroupsByRateFastestFirst) {
  const SiteDevice d = DeviceWithRates(6, {0, 100, 5000});
  const std::vector<RateGroup> g = RateGroupsOf(d);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].everyMs, 100);
  EXPECT_EQ(g[1].everyMs, 1000);  // the device's own
  EXPECT_EQ(g[2].everyMs, 5000);
  EXPECT_EQ(g[0].points, (std::vector<int>{1, 4}));
}

// Points of groups due together share requests: 1000 registers in three
// interleaved rates need no more requests when all are due than the map's
// planner needs for the 1000 points (8 of at most 125), and one group alone
// is merged across the other groups' cells by the gap rule (none: a
// request a point).
TEST(SitePlan, DueGroupsShareMergedRequests) {
  const SiteDevice d = DeviceWithRates(1000, {0, 200, 5000});
  const std::vector<RateGroup> g = RateGroupsOf(d);
  EXPECT_EQ(PlanDueGroups(d, g, {0, 1, 2}).size(), 8u);
  EXPECT_EQ(PlanDueGroups(d, g, {0}).size(), 8u);  // every third cell, within 125 a request
  SiteDevice strict = d;
  strict.limits.gap = 0;
  EXPECT_EQ(PlanDueGroups(strict, g, {0}).size(), 333u);  // no gap: a request a point
}

TEST(SitePlan, LineTimeOfARequest) {
  SiteLine l;  // 9600 baud: 1146 us a character, 3.5 of them 4010 us
  PlannedRequest r{kHreg, 1, 10, {}};
  // 8 + 25 characters and two silences.
  EXPECT_NEAR(static_cast<double>(RequestLineUs(l, r)), 33 * 1145.8 + 2 * 4010.4, 50);
  l.gapMs = 5;
  EXPECT_NEAR(static_cast<double>(RequestLineUs(l, r)), 33 * 1145.8 + 2 * 4010.4 + 5000, 50);
}

}  // namespace
}  // namespace quorvant
