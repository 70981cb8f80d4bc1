// collect: the site's devices polled without end, at their rates, until
// Esc, N cycles of each device's slowest rate, or a time. Not on a terminal,
// a line a polled group and a line a change of a device's state; at the end
// a summary line a device.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <utility>

#include "modbus/commands/modbus_state.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/commands/tls_setup.h"
#include "modbus/commands/waits.h"
#include "mqtt/mqtt_session.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "site/collect_service.h"
#include "site/collector.h"
#include "site/site_cmds.h"
#include "site/site_outputs.h"
#include "site/site_screen.h"
#include "site/site_share.h"
#include "site/site_state.h"
#include "sys/process_signals.h"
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
    // The line and each field built in buffers kept from group to group.
    line_.clear();
    line_ += IsoLocalTime(group.start);
    line_ += ',';
    line_ += CsvField(device.name);
    for (size_t k = 0; k < group.points.size(); ++k) {
      const MapPoint& p = device.points[static_cast<size_t>(group.points[k])];
      field_.clear();
      field_ += p.name;
      field_ += '=';
      if (group.failed[k]) {
        field_ += FailureWord(*group.failed[k], ctx_.catalog);
      } else {
        AppendShown(field_, group.values[k]);
        if (!p.unit.empty()) {
          field_ += ' ';
          AppendShown(field_, p.unit);
        }
      }
      line_ += ',';
      // A field that needs no quotes is its own CSV field.
      const bool plain = field_.find_first_of(",\"\r\n") == std::string::npos &&
                         field_.front() != ' ' && field_.back() != ' ';
      if (plain)
        line_ += field_;
      else
        line_ += CsvField(field_);
    }
    ctx_.console.WriteLine(line_);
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
  // Printable ASCII is shown as it is; anything else as ShownText shows it.
  static void AppendShown(std::string& out, std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; }))
      out += text;
    else
      out += ShownText(text);
  }

  Context& ctx_;
  std::string line_, field_;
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
  // Each TLS device its own certificates, loaded from the [tls] settings:
  // those of the site's devices before it starts (certificates that do not
  // load stop it), those of a device a reload adds as it joins.
  std::vector<std::unique_ptr<TlsContext>> contexts;
  std::map<std::string, TlsContext*> loadedFor;
  const auto loadTls = [&]() -> TlsContext* {
    TlsLoadResult loaded = ctx.modbus.tlsLoader.Load(TlsFilesOf(ctx), false);
    if (!loaded.context) {
      SayTlsLoadError(ctx, loaded);
      return nullptr;
    }
    contexts.push_back(std::move(loaded.context));
    return contexts.back().get();
  };
  // With a shard, only the devices of this collector's share.
  const SiteFile held = HeldShare(*ctx.site.site);
  for (const SiteDevice& d : held.devices) {
    if (d.Serial() || d.endpoint.kind != StreamKind::kTls) continue;
    if ((loadedFor[d.name] = loadTls()) == nullptr) return kFailure;
  }
  const auto tlsFor = [&](const SiteDevice& d) -> TlsContext* {
    const auto kept = loadedFor.find(d.name);
    if (kept == loadedFor.end() || kept->second == nullptr) return loadTls();
    return std::exchange(kept->second, nullptr);
  };
  Collector collector(held, {ctx.clock, ctx.modbus.net, ctx.site.makeSerialPort,
                             ctx.settings.timeoutMs, tlsFor, &ctx.modbus.traffic,
                             held.outputs.mqtt && held.outputs.mqttSet
                                 ? ctx.mqtt.settings.maxWritesPerS
                                 : 0});
  ctx.console.WriteLine(ctx.Text(kSit35) + ShownText(ctx.site.site->name) + "." +
                        (ctx.console.IsTerminal() ? " " + ctx.Text(kSit36) : std::string()));
  const SiteFile& site = collector.Site();  // follows a reload
  SinkList lines;
  // On a terminal the live screen, else a line an event.
  SiteScreen* screen = nullptr;
  if (ctx.console.IsTerminal()) {
    auto live = std::make_unique<SiteScreen>(ctx, site);
    screen = live.get();
    lines.Add(std::move(live));
  } else {
    lines.Add(std::make_unique<LineSink>(ctx));
  }
  if (!site.outputs.csvFolder.empty())
    lines.Add(MakeSiteCsvSink(ctx, site, FilePathFor(ctx, site.outputs.csvFolder)));
  if (site.outputs.mqtt) lines.Add(MakeSiteMqttSink(ctx, site, collector));
  for (auto& sink : MakeSiteReadingSinks(ctx, site)) lines.Add(std::move(sink));
  if (!lines.Open()) return kFailure;
  const int64_t endUs = seconds > 0 ? ctx.clock.MonotonicUs() + seconds * 1'000'000 : 0;
  collector.Start();
  CollectService service(ctx, collector);
  service.Ready();
  for (;;) {
    const bool escaped =
        screen == nullptr
            ? !WaitWatchingKeys(ctx, ctx.clock.MonotonicUs() + kLookUs)
            : !WaitWatchingKeys(
                  ctx, ctx.clock.MonotonicUs() + kLookUs,
                  [&](int key, int scanCode) { screen->Key(key, scanCode); },
                  [&] {
                    if (ctx.runMode == kFullScreen)
                      ShowClock(ctx, ctx.settings.foregroundColor, ctx.settings.backgroundColor);
                    if (ctx.console.TakeResize()) screen->Resized();
                  });
    lines.Waiting();
    collector.Drain(lines);
    service.Look(lines);
    if (screen != nullptr) {
      screen->Draw(collector.Totals());
      // Esc in a device's points goes back to the devices.
      if (escaped && StopSignal() == 0 && screen->Back()) continue;
    }
    if (escaped || (endUs > 0 && ctx.clock.MonotonicUs() >= endUs)) break;
    if (times > 0) {
      const std::vector<DeviceTotals> totals = collector.Totals();
      if (std::all_of(totals.begin(), totals.end(),
                      [&](const DeviceTotals& t) { return t.slowestCycles >= times; }))
        break;
    }
  }
  service.Stopping();
  collector.Stop();
  collector.Drain(lines);
  lines.Finish();
  const std::vector<DeviceTotals> totals = collector.Totals();
  bool anyAnswered = false;
  for (size_t i = 0; i < totals.size(); ++i) {
    const DeviceTotals& t = totals[i];
    anyAnswered = anyAnswered || t.replies > 0;
    ctx.console.WriteLine(site.devices[i].name + ": " + std::to_string(t.cycles) +
                          ctx.Text(kSit38) + std::to_string(t.Errors()) + ctx.Text(kSit39) +
                          Ms(t.replies > 0 ? t.totalUs / t.replies : 0) + ctx.Text(kSit40) +
                          std::to_string(t.degradedMs / 1000) + ctx.Text(kSit41) + ", " +
                          StateWord(t.state));
  }
  return anyAnswered ? kSuccess : kFailure;
}

}  // namespace quorvant
