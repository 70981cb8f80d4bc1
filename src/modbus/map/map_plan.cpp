// The request planner of register maps and the splits its reads learn.
#include "modbus/map/map_plan.h"

#include <algorithm>

namespace quorvant {

bool MapSplits::Parts(int table, int from, int to) const {
  const auto& at = at_[static_cast<size_t>(table)];
  auto split = at.upper_bound(from);
  return split != at.end() && split->first <= to;
}

void MapSplits::Add(int table, int address, int64_t nowMs) {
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
      const int newEnd = std::max(end, p.LastAddress());
      const bool sameStart = p.address == r.address;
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

std::vector<int> SplitAddresses(const std::vector<MapPoint>& points,
                                const PlannedRequest& request) {
  std::vector<int> order(request.points);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return points[a].address < points[b].address; });
  std::vector<int> at, starts;
  int reach = -1;
  for (int i : order) {
    const MapPoint& p = points[i];
    if (starts.empty() || starts.back() != p.address) starts.push_back(p.address);
    if (reach >= 0 && p.address > reach + 1) at.push_back(p.address);
    reach = std::max(reach, p.LastAddress());
  }
  if (at.empty() && starts.size() >= 2) at.push_back(starts[starts.size() / 2]);
  return at;
}

}  // namespace quorvant
