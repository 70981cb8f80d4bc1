/*
 * Splits a site's devices by scoring each device name against each collector id and giving the
 * device to the highest score. HeldShare filters a copy of the site through HeldDevices, which
 * runs AssignDevices over the ids "1" to "N" and keeps what falls to its own shard. No state is
 * kept, so equal names and ids give equal splits in each process.
 */
#include "site/site_share.h"

namespace quorvant {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Takes the running hash, so that calls chain as if their bytes were one text.
uint64_t Fnv1a(uint64_t h, std::string_view bytes) {
  for (char c : bytes) {
    // Without the cast, bytes above 0x7F would hash differently where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t ShareHash(std::string_view device, std::string_view collector) {
  uint64_t h = Fnv1a(kFnvOffset, device);
  h = Fnv1a(h, std::string_view("\0", 1));
  return Mix64(Fnv1a(h, collector));
}

std::vector<int> AssignDevices(const std::vector<std::string>& devices,
                               const std::vector<std::string>& collectors) {
  std::vector<int> holders(devices.size(), -1);
  for (size_t d = 0; d < devices.size(); ++d) {
    uint64_t best = 0;
    for (size_t c = 0; c < collectors.size(); ++c) {
      const uint64_t h = ShareHash(devices[d], collectors[c]);
      const int held = holders[d];
      // The test for no holder lets the first collector win even with a hash of 0.
      if (held < 0 || h > best ||
          (h == best && collectors[c] < collectors[static_cast<size_t>(held)])) {
        best = h;
        holders[d] = static_cast<int>(c);
      }
    }
  }
  return holders;
}

std::vector<std::string> ShardCollectors(int count) {
  std::vector<std::string> ids;
  for (int k = 1; k <= count; ++k) ids.push_back(std::to_string(k));
  return ids;
}

std::vector<bool> HeldDevices(const SiteFile& site) {
  if (site.shardCount == 0) return std::vector<bool>(site.devices.size(), true);
  std::vector<std::string> names;
  for (const SiteDevice& d : site.devices) names.push_back(d.name);
  const std::vector<int> holders = AssignDevices(names, ShardCollectors(site.shardCount));
  std::vector<bool> held;
  // Shards count from 1, holders from 0: shard 3 owns index 2.
  for (int h : holders) held.push_back(h == site.shardIndex - 1);
  return held;
}

SiteFile HeldShare(const SiteFile& site) {
  SiteFile share = site;
  const std::vector<bool> held = HeldDevices(site);
  share.devices.clear();
  for (size_t i = 0; i < site.devices.size(); ++i)
    if (held[i]) share.devices.push_back(site.devices[i]);
  return share;
}

}  // namespace quorvant
