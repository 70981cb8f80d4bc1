// Fuzz target: any bytes as a site file (sections, keys, comments, long
// lines, control bytes, repeated names, routes). A map named "bad..." does
// not load; any other is a two-point map. Checked: faults or a site, never
// both; each fault names a line of the file, in order; every device of a
// site has a route (a line that exists, or a host), points and rates in
// their ranges; no two lines share a port; a shard within its bounds.
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "modbus/map/map_file.h"
#include "site/site_file.h"
#include "site/site_plan.h"
#include "site/site_share.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const SiteRead r = ParseSiteFile(bytes, "fuzz", [](const std::string& name) {
    if (name.rfind("bad", 0) == 0) return SiteMap{false, {}, name};
    MapFile f = ParseMapFile("name,table,address,every\na,hreg,1,\nb,coil,5,100\n");
    return SiteMap{true, std::move(f.points), {}};
  });
  const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  Check(r.errors.empty() || (r.site.devices.empty() && r.site.lines.empty()));
  for (size_t i = 0; i < r.errors.size(); ++i) {
    Check(r.errors[i].line >= 1 && r.errors[i].line <= lines);
    if (i > 0) Check(r.errors[i - 1].line <= r.errors[i].line);
  }
  std::set<std::string> ports;
  for (const SiteLine& l : r.site.lines) Check(!l.port.empty() && ports.insert(l.port).second);
  for (const SiteDevice& d : r.site.devices) {
    Check(d.Serial() ? d.serialLine < static_cast<int>(r.site.lines.size())
                     : !d.endpoint.host.empty());
    Check(!d.points.empty());
    Check(d.everyMs >= kMinPointEveryMs && d.everyMs <= kMaxPointEveryMs);
    for (const RateGroup& g : RateGroupsOf(d)) Check(!PlanDueGroups(d, RateGroupsOf(d), {0}).empty() && g.everyMs > 0);
  }
  Check(r.site.shardIndex >= (r.site.shardCount > 0 ? 1 : 0) &&
        r.site.shardIndex <= r.site.shardCount && r.site.shardCount <= kMaxSiteShards);
  Check(HeldShare(r.site).devices.size() <= r.site.devices.size());
  return 0;
}
