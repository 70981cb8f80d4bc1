// The collector's schedule: slots on each group's grid, skipped slots make
// a device late, failed cycles degrade it and an answer brings its groups
// back onto their grids.
#include "site/collector.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

TEST(DeviceSchedule, GroupsFallDueOnTheirOwnGrids) {
  DeviceSchedule s({100, 250}, 1000, 3, 10000);
  EXPECT_EQ(s.TakeDue(1000), (std::vector<int>{0, 1}));
  EXPECT_EQ(s.NextDueMs(), 1100);
  EXPECT_EQ(s.TakeDue(1100), (std::vector<int>{0}));
  EXPECT_EQ(s.Cycle(false, 1105), DeviceState::kOk);
  EXPECT_EQ(s.TakeDue(1250), (std::vector<int>{0, 1}));  // 1200 read late, no slot skipped
  EXPECT_EQ(s.Skipped(), 0);
  EXPECT_EQ(s.NextDueMs(), 1300);
  // A cycle that overran two slots of group 0 skips them: late, no debt.
  EXPECT_EQ(s.TakeDue(1520), (std::vector<int>{0, 1}));
  EXPECT_EQ(s.Skipped(), 2);
  EXPECT_EQ(s.Cycle(false, 1530), DeviceState::kLate);
  EXPECT_EQ(s.NextDueMs(), 1600);
  EXPECT_EQ(s.TakeDue(1600), (std::vector<int>{0}));
  EXPECT_EQ(s.Cycle(false, 1601), DeviceState::kOk);
}

TEST(DeviceSchedule, FailedCyclesDegradeUntilAnAnswer) {
  DeviceSchedule s({100}, 0, 3, 5000);
  for (int64_t t : {0, 100}) {
    ASSERT_EQ(s.TakeDue(t).size(), 1u);
    EXPECT_EQ(s.Cycle(true, t + 10), DeviceState::kFailed);
  }
  ASSERT_EQ(s.TakeDue(200).size(), 1u);
  EXPECT_EQ(s.Cycle(true, 210), DeviceState::kDegraded);
  EXPECT_EQ(s.NextDueMs(), 5210);
  EXPECT_TRUE(s.TakeDue(5000).empty());
  ASSERT_EQ(s.TakeDue(5210).size(), 1u);
  EXPECT_EQ(s.Cycle(true, 5220), DeviceState::kDegraded);
  EXPECT_EQ(s.NextDueMs(), 10220);
  ASSERT_EQ(s.TakeDue(10220).size(), 1u);
  EXPECT_EQ(s.Cycle(false, 10230), DeviceState::kOk);
  EXPECT_EQ(s.NextDueMs(), 10300);  // back on its grid
}

}  // namespace
}  // namespace quorvant
