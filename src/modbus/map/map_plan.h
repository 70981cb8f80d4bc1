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
#include <deque>
#include <map>
#include <optional>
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

// Where a merged request that met a hole is split in two for a try: at the
// middle one of the runs of unused cells between its points (a hole of the
// device most often lies in cells the map does not name), else at the
// middle one of its points' start addresses. Nothing when every point starts
// at one address: there is nothing left to split.
std::optional<int> SplitAddress(const std::vector<MapPoint>& points,
                                const PlannedRequest& request);

// The requests of one read in the order they go out, and what their replies
// teach. A request refused for a hole is split in two halves, sent next; a
// split whose halves were both answered parts the hole from then on and is
// kept in the binding's splits, one where a half was refused too was only a
// try (that half is split again, until the hole is found); a single point
// refused for a hole is kept apart from its neighbours.
class ReadPlan {
 public:
  ReadPlan(const std::vector<MapPoint>& points, const std::vector<PlannedRequest>& plan);
  bool Done() const { return queue_.empty(); }
  const PlannedRequest& Next() const { return queue_.front().request; }
  // The next request brought its values.
  void Answered(MapSplits& splits, int64_t nowMs);
  // The next request was refused; `hole`: with exception 2. True when it
  // was split (its halves come next); false when its points are not read.
  bool Refused(bool hole, MapSplits& splits, int64_t nowMs);
  // The requests not sent yet, taken out.
  std::vector<PlannedRequest> TakeRest();

 private:
  struct Entry {
    PlannedRequest request;
    int parent;  // the split it is a half of, or -1
  };
  struct Split {
    int table, address;
    int open = 2;       // halves not answered or refused yet
    bool kept = true;   // both halves answered so far
  };
  void HalfDone(int parent, bool answered, MapSplits& splits, int64_t nowMs);
  PlannedRequest Part(const std::vector<int>& points, int table) const;

  const std::vector<MapPoint>& points_;
  std::deque<Entry> queue_;
  std::vector<Split> splits_;
};

}  // namespace quorvant
