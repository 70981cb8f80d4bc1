// A collector's share of a site's devices by rendezvous hashing: for each
// device the collector whose hash of (device name, collector id) is the
// greatest holds it. Every process that knows the same collector ids
// computes the same split without talking to the others; a collector that
// joins takes only the devices it now wins, one that leaves hands on only
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "site/site_file.h"

namespace quorvant {

// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3) over
// the device name, one 0 byte and the collector id, then the 64-bit
// finalizer of splitmix64, so that ids differing in their last byte still
// spread over the whole range.
uint64_t ShareHash(std::string_view device, std::string_view collector);

// For each device, the index into `collectors` of its holder; -1 for every
// device when there is no collector. A tie (equal hashes) goes to the
// smaller id, so the order of `collectors` does not matter.
std::vector<int> AssignDevices(const std::vector<std::string>& devices,
                               const std::vector<std::string>& collectors);

// The collector ids of a fixed share K/N: "1" to "N".
std::vector<std::string> ShardCollectors(int count);

// Whether each of the site's devices is this collector's (all of them when
// the site has no shard).
std::vector<bool> HeldDevices(const SiteFile& site);

// The site with only the devices this collector holds.
SiteFile HeldShare(const SiteFile& site);

}  // namespace quorvant
