// The site commands: site (load, drop, show and plan a site file) and
// collect (run it), and the site's load at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.h"
#include "site/site_file.h"

namespace quorvant {

// site/site_cmds.cpp: site [$]FILE|off, site, site plan [DEVICE]
CommandResult CmdSite(Context& ctx, const CommandArgs& args);
// site/collect_cmd.cpp: collect [times [$]N] [for [$]SECONDS]
CommandResult CmdCollect(Context& ctx, const CommandArgs& args);

// Reads and checks the site file at `path` (a path already, not a typed
// name): its faults said a line each and false, or the site is the one
// loaded ("Site loaded: ..." unless `quiet`).
bool LoadSiteFile(Context& ctx, const std::string& path, bool quiet);

// The site file at `path` read and checked, nothing kept: the site, or its
// faults a line each in `faults`.
struct SiteLoad {
  std::optional<SiteFile> site;
  std::vector<std::string> faults;
};
SiteLoad ReadSiteFile(Context& ctx, const std::string& path);

// "bus1" for a serial device, "10.0.0.5:502 tcp" for a network one.
std::string RouteText(const SiteFile& s, const SiteDevice& d);

}  // namespace quorvant
