// collect: the site's devices polled without end, at their rates, until
// Esc, N cycles of each device's slowest rate, or a time. Not on a terminal,
// a line a polled group and a line a change of a device's state; at the end
// a summary line a device.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "modbus/commands/modbus_state.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/commands/tls_setup.h"
#include "modbus/commands/waits.h"
#include "mqtt/mqtt_session.h"
#include "shell/report.h"
#include "site/collector.h"
#include "site/site_cmds.h"
#include "site/site_outputs.h"
#include "site/site_state.h"
#include "values/foreign_text.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr int64_t kLookUs = 50'000;  // how often the events are taken

// The lines of a pipe: "TIME,DEVICE,NAME=VALUE UNIT,..." a polled group (a
// point not read as NAME=WHY), "TIME,DEVICE,state STATE[: WHY]" a change.
class LineSink : public CollectorSink {
 public:
  explicit LineSink(Context& ctx) : ctx_(ctx) {}
  void Polled(const SiteDevice& device, const PolledGroup& group) override {
    std::string line = IsoLocalTime(group.start) + "," + CsvField(device.name);
    for (size_t k = 0; k < group.points.size(); ++k) {
      const MapPoint& p = device.points[static_cast<size_t>(group.points[k])];
      std::string field = p.name + '=';
      if (group.failed[k]) {
        field += FailureWord(*group.failed[k], ctx_.catalog);
      } else {
        field += ShownText(group.values[k]);
        if (!p.unit.empty()) field += ' ' + ShownText(p.unit);
      }
      line += ',' + CsvField(field);
    }
    ctx_.console.WriteLine(line);
  }
  void StateChanged(const SiteDevice& device, const StateChange& change) override {
    std::string line = IsoLocalTime(change.at) + "," + CsvField(device.name) + "," +
                       ctx_.Text(kSit37) + StateWord(change.state);
    if (change.why) line += ": " + FailureWord(*change.why, ctx_.catalog);
    ctx_.console.WriteLine(line);
  }
  void LineRefused(const SiteLine& line) override {
    Say(ctx_, kSit42, ShownText(line.port) + ctx_.Text(kSit43));
  }

 private:
  Context& ctx_;
};

std::string Ms(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
  return text;
}

}  // namespace

CommandResult CmdCollect(Context& ctx, const CommandArgs& args) {
  if (!ctx.site.site) return Fail(ctx, kSit47);
  int64_t times = 0, seconds = 0;
  bool used[2] = {};
  for (int i = 1; i <= 3 && !args.p[i].empty(); i += 2) {
    const int word = args.p[i] == "times" ? 0 : args.p[i] == "for" ? 1 : -1;
    if (word < 0 || used[word]) {
      SayParameter(ctx, i, std::string(used[0] ? "" : " times") + (used[1] ? "" : " for"));
      return kFailure;
    }
    used[word] = true;
    auto n = IntegerOrReport(ctx, i + 1, args.p[i + 1], 1, INT_MAX);
    if (!n) return kFailure;
    (word == 0 ? times : seconds) = *n;
  }
  // Each TLS device its own certificates, loaded from the [tls] settings.
  std::vector<std::unique_ptr<TlsContext>> contexts;
  std::vector<TlsContext*> tls(ctx.site.site->devices.size(), nullptr);
  for (size_t i = 0; i < tls.size(); ++i) {
    const SiteDevice& d = ctx.site.site->devices[i];
    if (d.Serial() || d.endpoint.kind != StreamKind::kTls) continue;
    TlsLoadResult loaded = ctx.modbus.tlsLoader.Load(TlsFilesOf(ctx), false);
    if (!loaded.context) {
      SayTlsLoadError(ctx, loaded);
      return kFailure;
    }
    contexts.push_back(std::move(loaded.context));
    tls[i] = contexts.back().get();
  }
  const SiteFile& site = *ctx.site.site;
  Collector collector(site, {ctx.clock, ctx.modbus.net, ctx.site.makeSerialPort,
                                       ctx.settings.timeoutMs, std::move(tls),
                                       &ctx.modbus.traffic,
                                       site.outputs.mqtt && site.outputs.mqttSet
                                           ? ctx.mqtt.settings.maxWritesPerS
                                           : 0});
  ctx.console.WriteLine(ctx.Text(kSit35) + ShownText(ctx.site.site->name) + "." +
                        (ctx.console.IsTerminal() ? " " + ctx.Text(kSit36) : std::string()));
  SinkList lines;
  lines.Add(std::make_unique<LineSink>(ctx));
  if (!site.outputs.csvFolder.empty())
    lines.Add(MakeSiteCsvSink(ctx, site, FilePathFor(ctx, site.outputs.csvFolder)));
  if (site.outputs.mqtt) lines.Add(MakeSiteMqttSink(ctx, site, collector));
  if (!lines.Open()) return kFailure;
  const int64_t endUs = seconds > 0 ? ctx.clock.MonotonicUs() + seconds * 1'000'000 : 0;
  collector.Start();
  for (;;) {
    const bool escaped = !WaitWatchingKeys(ctx, ctx.clock.MonotonicUs() + kLookUs);
    lines.Waiting();
    collector.Drain(lines);
    if (escaped || (endUs > 0 && ctx.clock.MonotonicUs() >= endUs)) break;
    if (times > 0) {
      const std::vector<DeviceTotals> totals = collector.Totals();
      if (std::all_of(totals.begin(), totals.end(),
                      [&](const DeviceTotals& t) { return t.slowestCycles >= times; }))
        break;
    }
  }
  collector.Stop();
  collector.Drain(lines);
  lines.Finish();
  const std::vector<DeviceTotals> totals = collector.Totals();
  bool anyAnswered = false;
  for (size_t i = 0; i < totals.size(); ++i) {
    const DeviceTotals& t = totals[i];
    anyAnswered = anyAnswered || t.replies > 0;
    ctx.console.WriteLine(ctx.site.site->devices[i].name + ": " + std::to_string(t.cycles) +
                          ctx.Text(kSit38) + std::to_string(t.Errors()) + ctx.Text(kSit39) +
                          Ms(t.replies > 0 ? t.totalUs / t.replies : 0) + ctx.Text(kSit40) +
                          std::to_string(t.degradedMs / 1000) + ctx.Text(kSit41) + ", " +
                          StateWord(t.state));
  }
  return anyAnswered ? kSuccess : kFailure;
}

}  // namespace quorvant
