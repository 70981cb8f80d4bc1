// The split of a site's devices between collectors: each device held once,
// and a collector that joins or leaves moves only the devices it must.
#include "site/site_share.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

std::vector<std::string> Devices(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("dev" + std::to_string(i));
  return names;
}

// Every process must compute the same split: the hash is fixed by these values.
TEST(SiteShare, HashIsFixed) {
  EXPECT_EQ(ShareHash("", ""), 0x25fc6dd36ce04b20ULL);
  EXPECT_EQ(ShareHash("meter1", "1"), ShareHash("meter1", "1"));
  EXPECT_NE(ShareHash("meter1", "1"), ShareHash("meter", "11"));  // the 0 byte between
  EXPECT_NE(ShareHash("meter1", "1"), ShareHash("meter1", "2"));
}

TEST(SiteShare, EachDeviceHasOneHolderAndSharesAreFair) {
  const std::vector<std::string> devices = Devices(1000);
  for (int n : {1, 2, 3, 7}) {
    const std::vector<int> holders = AssignDevices(devices, ShardCollectors(n));
    std::vector<int> counts(static_cast<size_t>(n));
    for (int h : holders) {
      ASSERT_TRUE(h >= 0 && h < n);
      ++counts[static_cast<size_t>(h)];
    }
    for (int c : counts) EXPECT_NEAR(c, 1000.0 / n, 1000.0 / n * 0.25) << n;
  }
  EXPECT_EQ(AssignDevices(devices, {}), std::vector<int>(1000, -1));
}

// The holders do not hang on the order the ids are listed in.
TEST(SiteShare, OrderOfCollectorsDoesNotMatter) {
  const std::vector<std::string> devices = Devices(200);
  const std::vector<std::string> ids = {"a", "b", "c"}, reversed = {"c", "b", "a"};
  const std::vector<int> one = AssignDevices(devices, ids), two = AssignDevices(devices, reversed);
  for (size_t d = 0; d < devices.size(); ++d) EXPECT_EQ(ids[one[d]], reversed[two[d]]);
}

TEST(SiteShare, JoiningCollectorTakesOnlyItsShare) {
  const std::vector<std::string> devices = Devices(1000);
  for (int n : {1, 3, 9}) {
    const std::vector<int> before = AssignDevices(devices, ShardCollectors(n));
    const std::vector<int> after = AssignDevices(devices, ShardCollectors(n + 1));
    int moved = 0;
    for (size_t d = 0; d < devices.size(); ++d) {
      if (before[d] == after[d]) continue;
      ++moved;
      EXPECT_EQ(after[d], n) << "moved between old collectors";  // only onto the new one
    }
    EXPECT_NEAR(moved, 1000.0 / (n + 1), 1000.0 / (n + 1) * 0.25) << n;
  }
}

TEST(SiteShare, LeavingCollectorHandsOnOnlyItsDevices) {
  const std::vector<std::string> devices = Devices(1000);
  const std::vector<std::string> all = ShardCollectors(4);
  for (size_t gone = 0; gone < all.size(); ++gone) {
    std::vector<std::string> left = all;
    left.erase(left.begin() + static_cast<long>(gone));
    const std::vector<int> before = AssignDevices(devices, all);
    const std::vector<int> after = AssignDevices(devices, left);
    for (size_t d = 0; d < devices.size(); ++d) {
      if (static_cast<size_t>(before[d]) == gone) continue;  // any of the others
      EXPECT_EQ(all[before[d]], left[after[d]]) << devices[d];
    }
  }
}

TEST(SiteShare, ShardsOfASiteTogetherHoldEveryDeviceOnce) {
  SiteFile site;
  for (const std::string& name : Devices(50)) {
    site.devices.emplace_back();
    site.devices.back().name = name;
  }
  EXPECT_EQ(HeldShare(site).devices.size(), 50u);  // no shard: every device
  std::vector<int> holders(50);
  site.shardCount = 3;
  for (int k = 1; k <= 3; ++k) {
    site.shardIndex = k;
    const std::vector<bool> held = HeldDevices(site);
    size_t count = 0;
    for (size_t d = 0; d < held.size(); ++d)
      if (held[d]) holders[d] += 1, ++count;
    const SiteFile share = HeldShare(site);
    ASSERT_EQ(share.devices.size(), count);
  }
  EXPECT_EQ(holders, std::vector<int>(50, 1));
}

}  // namespace
}  // namespace quorvant
