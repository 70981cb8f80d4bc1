// The request planner of register maps.
#include "modbus/map/map_plan.h"

#include <algorithm>

namespace quorvant {

std::vector<PlannedRequest> PlanRequests(const std::vector<MapPoint>& points,
                                         const std::vector<int>& chosen, int gap,
                                         const std::vector<bool>& alone) {
  auto isAlone = [&](int i) { return static_cast<size_t>(i) < alone.size() && alone[i]; };
  std::vector<int> order(chosen);
  // Sorting lets one sweep suffice: a point can only join the last request, never an earlier one.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const MapPoint &pa = points[a], &pb = points[b];
    if (pa.table != pb.table) return pa.table < pb.table;
    if (pa.address != pb.address) return pa.address < pb.address;
    return pa.LastAddress() < pb.LastAddress();
  });
  std::vector<PlannedRequest> plan;
  bool open = false;  // the last request takes further points
  for (int i : order) {
    const MapPoint& p = points[i];
    const int limit = p.InBits() ? kMaxRequestBits : kMaxRequestRegisters;
    if (open && !isAlone(i)) {
      PlannedRequest& r = plan.back();
      const int end = r.address + r.count - 1;
      // A point may end inside the request: after cells 10-19, a point at 12 must not shorten it.
      const int newEnd = std::max(end, p.LastAddress());
      // With end 21 and the next point at 25, 25 - 21 - 1 = 3 cells lie unused. An overlap gives a
      // negative number and passes any gap.
      if (r.table == p.table && p.address - end - 1 <= gap && newEnd - r.address + 1 <= limit) {
        r.count = newEnd - r.address + 1;
        r.points.push_back(i);
        continue;
      }
    }
    plan.push_back({p.table, p.address, p.Cells(), {i}});
    // A point marked alone also closes its request, so the next point cannot join it.
    open = !isAlone(i);
  }
  return plan;
}

}  // namespace quorvant
