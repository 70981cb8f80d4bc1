// The request planner of register maps and the splits its reads learn.
#include "modbus/map/map_plan.h"

#include <algorithm>

namespace quorvant {

bool MapSplits::Parts(int table, int from, int to) const {
  const auto& at = at_[static_cast<size_t>(table)];
  // upper_bound skips a split at from itself, which parts nothing since the request starts there.
  // The first split above from is the nearest, so if it lies beyond to, the others do too.
  auto split = at.upper_bound(from);
  return split != at.end() && split->first <= to;
}

void MapSplits::Add(int table, int address, int64_t nowMs) {
  // Learning a known split again renews its time.
  at_[static_cast<size_t>(table)][address] = nowMs;
}

void MapSplits::Expire(int64_t nowMs) {
  for (auto& at : at_)
    std::erase_if(at, [&](const auto& split) { return nowMs - split.second >= kSplitLifetimeMs; });
}

void MapSplits::Clear() {
  for (auto& at : at_) at.clear();
}

bool MapSplits::Empty() const {
  return std::all_of(at_.begin(), at_.end(), [](const auto& at) { return at.empty(); });
}

std::vector<PlannedRequest> PlanRequests(const std::vector<MapPoint>& points,
                                         const std::vector<int>& chosen, const PlanLimits& limits,
                                         const MapSplits& splits) {
  std::vector<int> order(chosen);
  // The loop below compares a point with the last request only, so the points of one table must
  // come together and by address.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const MapPoint &pa = points[a], &pb = points[b];
    if (pa.table != pb.table) return pa.table < pb.table;
    if (pa.address != pb.address) return pa.address < pb.address;
    return pa.LastAddress() < pb.LastAddress();
  });
  std::vector<PlannedRequest> plan;
  for (int i : order) {
    const MapPoint& p = points[i];
    if (!plan.empty()) {
      PlannedRequest& r = plan.back();
      const int limit = p.InBits() ? kMaxRequestBits : limits.maxRegisters;
      const int end = r.address + r.count - 1;
      // A point may end before the request does, so the end must never move back.
      const int newEnd = std::max(end, p.LastAddress());
      const bool sameStart = p.address == r.address;
      // The difference counts the unused cells between: end 21 and a point at 25 leave 3. It is
      // negative for an overlap, which a gap of 0 still lets through. Points with the same start
      // skip the size and split checks, as they must stay together.
      if (r.table == p.table && p.address - end - 1 <= limits.gap &&
          (sameStart || (newEnd - r.address + 1 <= limit &&
                         !splits.Parts(p.table, r.address, p.address)))) {
        r.count = newEnd - r.address + 1;
        r.points.push_back(i);
        continue;
      }
    }
    plan.push_back({p.table, p.address, p.Cells(), {i}});
  }
  return plan;
}

std::optional<int> SplitAddress(const std::vector<MapPoint>& points,
                                const PlannedRequest& request) {
  std::vector<int> order(request.points);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return points[a].address < points[b].address; });
  std::vector<int> afterUnused, starts;
  int reach = -1;
  for (int i : order) {
    const MapPoint& p = points[i];
    if (starts.empty() || starts.back() != p.address) starts.push_back(p.address);
    if (reach >= 0 && p.address > reach + 1) afterUnused.push_back(p.address);
    reach = std::max(reach, p.LastAddress());
  }
  // Neither list can yield the lowest start: afterUnused never holds it, and with two or more
  // starts the index is at least 1. Both halves of a split thus have a point. An even count takes
  // the upper middle: 12 of 10, 11, 12, 13.
  if (!afterUnused.empty()) return afterUnused[afterUnused.size() / 2];
  if (starts.size() >= 2) return starts[starts.size() / 2];
  return std::nullopt;
}

// Only a reference to points is kept, so the caller's vector must outlive the plan.
ReadPlan::ReadPlan(const std::vector<MapPoint>& points, const std::vector<PlannedRequest>& plan)
    : points_(points) {
  for (const PlannedRequest& r : plan) queue_.push_back({r, -1});
}

void ReadPlan::Answered(MapSplits& splits, int64_t nowMs) {
  const int parent = queue_.front().parent;
  queue_.pop_front();
  HalfDone(parent, true, splits, nowMs);
}

bool ReadPlan::Refused(bool hole, MapSplits& splits, int64_t nowMs) {
  const Entry e = std::move(queue_.front());
  queue_.pop_front();
  HalfDone(e.parent, false, splits, nowMs);
  if (!hole) return false;
  const PlannedRequest& r = e.request;
  const std::optional<int> at = SplitAddress(points_, r);
  if (!at) {
    // A point the device does not have: read alone from now on.
    splits.Add(r.table, r.address, nowMs);
    // Together with the split at the point's own start, this one just past its last cell shuts it
    // in on both sides.
    splits.Add(r.table, r.address + r.count, nowMs);
    return false;
  }
  std::vector<int> low, high;
  for (int i : r.points) (points_[i].address < *at ? low : high).push_back(i);
  // Halves refer to their split by index, which stays valid when splits_ grows and moves its
  // items.
  splits_.push_back({r.table, *at});
  const int parent = static_cast<int>(splits_.size()) - 1;
  // The high half is pushed first so that the low one ends up in front and is sent first.
  queue_.push_front({Part(high, r.table), parent});
  queue_.push_front({Part(low, r.table), parent});
  return true;
}

std::vector<PlannedRequest> ReadPlan::TakeRest() {
  std::vector<PlannedRequest> rest;
  for (Entry& e : queue_) rest.push_back(std::move(e.request));
  queue_.clear();
  return rest;
}

void ReadPlan::HalfDone(int parent, bool answered, MapSplits& splits, int64_t nowMs) {
  if (parent < 0) return;
  Split& s = splits_[static_cast<size_t>(parent)];
  s.kept = s.kept && answered;
  // A half that is split again has already counted as refused here; its own halves report to the
  // newer split.
  if (--s.open == 0 && s.kept) splits.Add(s.table, s.address, nowMs);
}

PlannedRequest ReadPlan::Part(const std::vector<int>& points, int table) const {
  // points must not be empty. The count of 1 is replaced below, once the highest cell is known.
  PlannedRequest r{table, points_[points.front()].address, 1, points};
  int last = r.address;
  for (int i : points) {
    r.address = std::min(r.address, points_[i].address);
    last = std::max(last, points_[i].LastAddress());
  }
  r.count = last - r.address + 1;
  return r;
}

}  // namespace quorvant
