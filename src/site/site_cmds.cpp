// site: a site file loaded and checked (its maps with it), shown, planned
// or dropped.
#include "site/site_cmds.h"

#include <cerrno>
#include <cmath>

#include "modbus/link/connections.h"
#include "modbus/map/map_cmds.h"
#include "modbus/map/map_file.h"
#include "shell/report.h"
#include "site/site_plan.h"
#include "site/site_share.h"
#include "site/site_state.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/foreign_text.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// A map of a site as `map` takes it: in the project folder unless a folder
// is given.
SiteMap LoadSiteMap(Context& ctx, const std::string& name) {
  const std::string path = FilePathFor(ctx, name, ".csv");
  // One byte more than the limit is asked for, so a map of exactly kMaxMapFileBytes passes the
  // size test below, while a longer one shows itself by that extra byte.
  auto file = ReadFilePrefix(path, kMaxMapFileBytes + 1);
  // errno has to be read right after the call, before anything else can change it. It counts where
  // no file came back; a read that began but did not complete carries its own error.
  const int error = !file ? errno : file->complete ? 0 : file->error;
  if (error != 0) return {false, {}, ShownText(path) + ": " + ErrorText(error)};
  if (file->bytes.size() > kMaxMapFileBytes)
    return {false, {}, ShownText(path) + ": " + ctx.Text(kMap40)};
  // Of several faults in a map the first is passed on, as a SiteMap has room for one reason. The
  // points are moved out of a map without errors.
  MapFile parsed = ParseMapFile(file->bytes);
  if (!parsed.errors.empty())
    return {false, {}, ShownText(path) + ": " + MapErrorLine(ctx, parsed.errors[0])};
  return {true, std::move(parsed.points), {}};
}

// Gives the form the `format` key is written in: 8 data bits, parity index 0 and 1 stop bit make
// "8e1".
std::string FormatWord(const SiteLine& l) {
  return std::to_string(l.dataBits) + kParityLetters[l.parityIndex] + std::to_string(l.stopBits);
}

// TLS is no framing, so a TLS device comes out as "tcp" here; RouteText tests for it before it
// calls this.
std::string FramingWord(Framing f) {
  return f == Framing::kAscii ? "ascii" : f == Framing::kRtu ? "rtu" : "tcp";
}


// Joins the rates with blanks and gives the unit once: groups of 1000 and 5000 ms read "1000 5000
// ms".
std::string RatesText(const SiteDevice& d) {
  std::string rates;
  for (const RateGroup& g : RateGroupsOf(d))
    rates += (rates.empty() ? "" : " ") + std::to_string(g.everyMs);
  return rates + " ms";
}

// `load` is a fraction of the line's time, not a percentage: 0.25 gives "25.0 %".
std::string LoadText(double load) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100 * load);
  return text;
}

// "shard K/N holds H of D devices: NAME, ..." when the site has a shard.
void SayShare(Context& ctx, const SiteFile& s, const std::vector<bool>& held) {
  if (s.shardCount == 0) return;
  std::string names;
  size_t count = 0;
  // `held` is indexed by device, so it needs an entry for each one in the site's order. The colon
  // comes with the first name, which leaves none dangling when the share is empty.
  for (size_t i = 0; i < s.devices.size(); ++i)
    if (held[i]) names += (count++ == 0 ? ": " : ", ") + s.devices[i].name;
  ctx.console.WriteLine(ctx.Text(kSit64) + std::to_string(s.shardIndex) + "/" +
                        std::to_string(s.shardCount) + ctx.Text(kSit65) + std::to_string(count) +
                        "/" + std::to_string(s.devices.size()) + ctx.Text(kSit66) + names);
}

CommandResult ShowSite(Context& ctx) {
  if (!ctx.site.site) {
    // The reason kept for a site that did not load is said before the general failure;
    // LoadSiteFile and `site off` clear it.
    if (!ctx.site.notLoaded.empty()) ctx.console.WriteLine(ctx.site.notLoaded);
    return Fail(ctx, kSit25);
  }
  const SiteFile& s = *ctx.site.site;
  ctx.console.WriteLine("site " + ShownText(s.name) + "  " + ShownText(ctx.site.path));
  // Lines and devices go into one table of four columns, so both kinds of row are aligned
  // together.
  std::vector<std::vector<std::string>> rows;
  for (const SiteLine& l : s.lines)
    rows.push_back({"line " + l.name, ShownText(l.port),
                    std::string(kBaudRates[l.baudRateIndex].word) + " " + FormatWord(l) + " " +
                        FramingWord(l.framing),
                    "timeout " + (l.timeoutMs > 0 ? std::to_string(l.timeoutMs) + " ms" : "-") +
                        ", gap " + std::to_string(l.gapMs) + " ms" + (l.rs485 ? ", rs485" : "") +
                        (l.echo ? ", echo" : "")});
  for (const SiteDevice& d : s.devices)
    rows.push_back({"device " + d.name, RouteText(s, d),
                    "unit " + std::to_string(d.unit) + ", " + ShownText(d.mapName) + ", " +
                        std::to_string(d.points.size()) + ctx.Text(kSit23),
                    ctx.Text(kSit32) + RatesText(d) + (d.singleConnection ? ", single" : "")});
  const int room = ctx.console.IsTerminal() ? ctx.screenWidth - 1 : 0;
  for (const std::string& line : AlignRows(rows, {false, false, false}, room))
    ctx.console.WriteLine(line);
  if (!s.outputs.csvFolder.empty())
    ctx.console.WriteLine(ctx.Text(kSit33) + ShownText(s.outputs.csvFolder));
  if (s.outputs.mqtt)
    ctx.console.WriteLine(ctx.Text(kSit34) + ShownText(s.outputs.mqttPrefix) +
                          (s.outputs.mqttSet ? ", set" : ""));
  // The outputs that take readings, with the settings' keys where the site
  // gives none.
  const OutputSettings& given = ctx.settings.outputs;
  // The site's text wins unless it is empty, which is how SiteOutputs marks a key not given.
  const auto either = [](const std::string& site, const std::string& settings) {
    return site.empty() ? settings : site;
  };
  if (s.outputs.prometheus)
    ctx.console.WriteLine(ctx.Text(kSit61) +
                          ShownText(either(s.outputs.prometheusListen, given.prometheusListen)));
  // The address and the database are shown; a user name or password file given by the site is not.
  if (s.outputs.influx)
    ctx.console.WriteLine(ctx.Text(kSit62) + ShownText(either(s.outputs.influxUrl, given.influx.url)) +
                          ", database " +
                          ShownText(either(s.outputs.influxDatabase, given.influx.database)));
  if (!s.outputs.jsonFile.empty())
    ctx.console.WriteLine(ctx.Text(kSit63) + ShownText(s.outputs.jsonFile));
  SayShare(ctx, s, HeldDevices(s));
  return kSuccess;
}

std::string RequestText(const PlannedRequest& r) {
  std::string text = std::string(kRegisterTypeWords[r.table]) + " " + std::to_string(r.address);
  // The end of the range is inclusive: address 100 with count 3 gives "100-102".
  if (r.count > 1) text += "-" + std::to_string(r.address + r.count - 1);
  return text;
}

// site plan [DEVICE]: per device, each rate's requests read alone, and the
// requests when every group falls due at once; then the load of each line.
// With a shard, the devices of this collector's share and the loads they
// make (a device named is planned whoever holds it).
CommandResult PlanSite(Context& ctx, std::string_view typed) {
  if (!ctx.site.site) return Fail(ctx, kSit25);
  const SiteFile& s = *ctx.site.site;
  // An empty result means that no device was named, and the whole share is planned, with the line
  // loads after it.
  const std::string only = ctx.values.ResolveValue(typed);
  const std::vector<bool> held = HeldDevices(s);
  if (only.empty()) SayShare(ctx, s, held);
  bool any = false;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const SiteDevice& d = s.devices[i];
    if (only.empty() ? !held[i] : d.name != only) continue;
    any = true;
    ctx.console.WriteLine(d.name + " (" + RouteText(s, d) + ", unit " + std::to_string(d.unit) +
                          ")");
    const std::vector<RateGroup> groups = RateGroupsOf(d);
    // PlanDueGroups takes indexes into `groups`, not rates. This list gathers them all for the
    // combined plan below.
    std::vector<int> all;
    for (size_t g = 0; g < groups.size(); ++g) {
      all.push_back(static_cast<int>(g));
      const auto plan = PlanDueGroups(d, groups, {static_cast<int>(g)});
      std::string line = "  " + ctx.Text(kSit32) + std::to_string(groups[g].everyMs) +
                         ctx.Text(kSit29) + std::to_string(plan.size()) + ctx.Text(kSit30);
      for (const PlannedRequest& r : plan) line += ", " + RequestText(r);
      ctx.console.WriteLine(line);
    }
    // With a single group the combined plan would be the one just printed.
    if (groups.size() > 1)
      ctx.console.WriteLine("  all: " + std::to_string(PlanDueGroups(d, groups, all).size()) +
                            ctx.Text(kSit30));
  }
  // Nothing planned is a failure when the name matched no device, or when a site without a shard
  // has no devices. A shard that holds no device is a valid answer and goes on to its line loads.
  if (!any && !(only.empty() && s.shardCount > 0)) return Fail(ctx, kSit28, ShownText(only));
  // The loads count the share's devices, yet the loop below passes indexes of the whole site's
  // lines. HeldShare must therefore keep every line in its place.
  const SiteFile share = HeldShare(s);
  for (size_t l = 0; l < s.lines.size(); ++l)
    if (only.empty())
      ctx.console.WriteLine(ctx.Text(kSit31) + s.lines[l].name + ": " +
                            LoadText(LineLoad(share, static_cast<int>(l))));
  return kSuccess;
}

}  // namespace

std::string RouteText(const SiteFile& s, const SiteDevice& d) {
  // Serial() holds for an index of 0 or more, so the -1 of a network device does not reach the
  // cast. `d` must belong to `s`, as the index points into that site's lines.
  if (d.Serial()) return s.lines[static_cast<size_t>(d.serialLine)].name;
  // A TLS device has the framing kTcp, so the stream kind is looked at first.
  const std::string protocol =
      d.endpoint.kind == StreamKind::kTls ? "tls" : FramingWord(d.framing);
  return ShownText(d.endpoint.host) + ":" + std::to_string(d.endpoint.port) + " " + protocol;
}

SiteLoad ReadSiteFile(Context& ctx, const std::string& path) {
  SiteLoad out;
  // The extra byte lets ParseSiteFile see that the file is over the limit and refuse it, instead
  // of reading a cut text as if it were whole.
  auto file = ReadFilePrefix(path, kMaxSiteFileBytes + 1);
  const int error = !file ? errno : file->complete ? 0 : file->error;
  if (error != 0) {
    // LoadSiteFile knows this fault by its opening text, kSit26; the two must change together.
    out.faults.push_back(ctx.Text(kSit26) + ShownText(path) + ": " + ErrorText(error) + "!");
    return out;
  }
  // The loader is called while ParseSiteFile runs and is not kept afterwards, so it may hold `ctx`
  // by reference.
  SiteRead read = ParseSiteFile(file->bytes, BaseName(SplitFileName(path)),
                                [&](const std::string& name) { return LoadSiteMap(ctx, name); });
  for (const SiteError& e : read.errors)
    out.faults.push_back(ctx.Text(kSit14) + std::to_string(e.line) + ctx.Text(kSit15) +
                         ctx.Text(e.what) + ShownText(e.detail));
  // `site` is set exactly when there are no faults, so a caller can test it alone.
  if (read.errors.empty()) out.site = std::move(read.site);
  return out;
}

bool LoadSiteFile(Context& ctx, const std::string& path, bool quiet) {
  SiteLoad load = ReadSiteFile(ctx, path);
  // A failed load leaves ctx.site as it was: a site loaded earlier stays in use.
  if (!load.site) {
    for (const std::string& fault : load.faults) ctx.console.WriteLine(fault);
    // The closing line is left out when the single fault is the unreadable file, which opens with
    // the same text and already names the path. rfind from position 0 tests for a prefix.
    if (load.faults.size() != 1 || load.faults[0].rfind(ctx.Text(kSit26), 0) != 0)
      Say(ctx, kSit26, ShownText(path) + ctx.Text(kSit27));
    return false;
  }
  size_t points = 0;
  for (const SiteDevice& d : load.site->devices) points += d.points.size();
  ctx.site.path = path;
  ctx.site.notLoaded.clear();
  if (!quiet)
    ctx.console.WriteLine(ctx.Text(kSit20) + ShownText(load.site->name) + ", " +
                          std::to_string(load.site->lines.size()) + ctx.Text(kSit21) +
                          std::to_string(load.site->devices.size()) + ctx.Text(kSit22) +
                          std::to_string(points) + ctx.Text(kSit23));
  // Moved last, since the message above still reads the name and counts from `load.site`.
  ctx.site.site = std::move(load.site);
  return true;
}

CommandResult CmdSite(Context& ctx, const CommandArgs& args) {
  // The words are tested before the file name, so `plan` and `off` are not taken as files here.
  if (args.p[1].empty()) return ShowSite(ctx);
  if (args.p[1] == "plan") return PlanSite(ctx, args.p[2]);
  // `plan` has returned by now, so a second word is refused before it can drop or load a site.
  if (!args.p[2].empty()) {
    SayParameter(ctx, 2, "");
    return kFailure;
  }
  if (args.p[1] == "off") {
    ctx.site.path.clear();
    ctx.site.site.reset();
    ctx.site.notLoaded.clear();
    Say(ctx, kSit24);
    return kSuccess;
  }
  return LoadSiteFile(ctx, FilePathFor(ctx, args.p[1]), false) ? kSuccess : kFailure;
}

}  // namespace quorvant
