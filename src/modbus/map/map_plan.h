// The requests that read a set of map points in as few exchanges as the gap
// rule allows: points of one table whose cells lie within `gap` unused cells
// of each other share a request, up to what one request may carry (the
// map's most registers, at most 125, or 2000 bits). What the reads learn of
// the holes in a device's map (a merged request answered with exception 2)
// are splits: addresses no later request reaches across, each forgotten a
// while after it was learned, so that a hole that was only for a moment
// does not part the requests for ever.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "modbus/map/map_point.h"

namespace quorvant {

constexpr int kDefaultMapGap = 16;
constexpr int kMaxMapGap = 125;
constexpr int kMaxRequestRegisters = 125;
constexpr int kMaxRequestBits = 2000;
// How long a split is kept: after it the merged request is tried again.
constexpr int64_t kSplitLifetimeMs = 10 * 60 * 1000;

struct PlanLimits {
  int gap = kDefaultMapGap;
  int maxRegisters = kMaxRequestRegisters;  // a point that takes more gets its own request
};

// The splits of one binding: per table, the addresses at which a request
// must start anew, with the time each was learned (a monotonic clock's ms).
class MapSplits {
 public:
  // True when a request that starts at `from` may not take a point that
  // starts at `to`: a split lies in from+1..to.
  bool Parts(int table, int from, int to) const;
  void Add(int table, int address, int64_t nowMs);
  // Forgets the splits learned kSplitLifetimeMs or more before `nowMs`.
  void Expire(int64_t nowMs);
  void Clear();
  bool Empty() const;

 private:
  std::array<std::map<int, int64_t>, 4> at_;  // by RegisterType
};

struct PlannedRequest {
  int table = kHreg;
  int address = 1;
  int count = 1;
  std::vector<int> points;  // indexes into the map, by address
};

// `chosen`: indexes of the points to read (each once). Requests come table
// by table in the order dinp coil ireg hreg, each by address; points that
// start at one address (the bits of a register) always share a request.
std::vector<PlannedRequest> PlanRequests(const std::vector<MapPoint>& points,
                                         const std::vector<int>& chosen, const PlanLimits& limits,
                                         const MapSplits& splits = {});

// Where a merged request that met a hole is split for its next try: at the
// start of each run of its points that follows unused cells; when its
// points leave no cell unused, at the middle one of their start addresses
// (halving until the hole is found). Empty when every point starts at one
// address: there is nothing left to split.
std::vector<int> SplitAddresses(const std::vector<MapPoint>& points, const PlannedRequest& request);

}  // namespace quorvant
