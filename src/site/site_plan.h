// What a site's devices send: each device's points grouped by their rate,
// the groups due at one time read in merged requests (the map's planner,
// with its gap, its most registers and the holes learned), and what the
// requests of a serial line take of its time.
#pragma once

#include <cstdint>
#include <vector>

#include "modbus/map/map_plan.h"
#include "site/site_file.h"

namespace quorvant {

struct RateGroup {
  int everyMs = kDefaultSiteEveryMs;
  std::vector<int> points;  // indexes into the device's points, by address
};

// The device's groups, fastest first.
std::vector<RateGroup> RateGroupsOf(const SiteDevice& device);

// The requests that read the points of the groups `due` (indexes into
// `groups`) together: due points of one table share requests where the gap
// rule lets them, whichever group they come from.
std::vector<PlannedRequest> PlanDueGroups(const SiteDevice& device,
                                          const std::vector<RateGroup>& groups,
                                          const std::vector<int>& due,
                                          const MapSplits& splits = {});

// The time one request and its reply keep a serial line busy: both frames'
// characters, the 3.5 quiet characters after each, and the line's gap.
int64_t RequestLineUs(const SiteLine& line, const PlannedRequest& request);

// The share of a line's time (1: always busy) its devices' requests take
// when every group is read at its rate, each group read alone.
double LineLoad(const SiteFile& site, int line);

}  // namespace quorvant
