// Rate groups, merged plans and the load of a line.
#include "site/site_plan.h"

#include <algorithm>
#include <map>

#include "modbus/wire/line_timing.h"

namespace quorvant {

std::vector<RateGroup> RateGroupsOf(const SiteDevice& device) {
  std::map<int, std::vector<int>> byRate;
  for (size_t i = 0; i < device.points.size(); ++i)
    byRate[device.RateOf(device.points[i])].push_back(static_cast<int>(i));
  std::vector<RateGroup> groups;
  for (auto& [rate, points] : byRate) groups.push_back({rate, std::move(points)});
  return groups;
}

std::vector<PlannedRequest> PlanDueGroups(const SiteDevice& device,
                                          const std::vector<RateGroup>& groups,
                                          const std::vector<int>& due, const MapSplits& splits) {
  std::vector<int> chosen;
  for (int g : due)
    chosen.insert(chosen.end(), groups[static_cast<size_t>(g)].points.begin(),
                  groups[static_cast<size_t>(g)].points.end());
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return PlanRequests(device.points, chosen, device.limits, splits);
}

int64_t RequestLineUs(const SiteLine& line, const PlannedRequest& request) {
  // RTU: unit, function, address, count, CRC; the reply: unit, function,
  // byte count, the data, CRC. ASCII sends each byte as two characters
  // between ":" and CR LF, with an LRC in place of the CRC.
  const bool bits = request.table == kDinp || request.table == kCoil;
  const int64_t data = bits ? (request.count + 7) / 8 : 2 * request.count;
  int64_t characters = 0;
  if (line.framing == Framing::kAscii)
    characters = (1 + 2 * 6 + 2) + (1 + 2 * (4 + data) + 2);
  else
    characters = 8 + 5 + data;
  return characters * CharacterUs(line.baudRateIndex) + 2 * SilenceT35Us(line.baudRateIndex) +
         int64_t{line.gapMs} * 1000;
}

double LineLoad(const SiteFile& site, int line) {
  double load = 0;
  const SiteLine& l = site.lines[static_cast<size_t>(line)];
  for (const SiteDevice& d : site.devices) {
    if (d.serialLine != line) continue;
    const std::vector<RateGroup> groups = RateGroupsOf(d);
    for (size_t g = 0; g < groups.size(); ++g) {
      int64_t us = 0;
      for (const PlannedRequest& r : PlanDueGroups(d, groups, {static_cast<int>(g)}))
        us += RequestLineUs(l, r);
      load += static_cast<double>(us) / (groups[g].everyMs * 1000.0);
    }
  }
  return load;
}

}  // namespace quorvant
