// The collector as a service: notify messages and the reload on SIGHUP.
#include "site/collect_service.h"

#include "shell/report.h"
#include "site/site_cmds.h"
#include "site/site_share.h"
#include "site/site_state.h"
#include "sys/process_signals.h"
#include "values/foreign_text.h"

namespace quorvant {

// Reports the running collector to a service manager and turns SIGHUP into a reload of the site
// file. Ready sends the first status and sets the first watchdog time; the collect loop then calls
// Look, which takes a pending reload first, then the watchdog, then the status. The status text is
// built from the collector's totals, and it carries the reason of a refused reload until a later
// one works.
std::string StateCounts(const std::vector<DeviceTotals>& totals) {
  int64_t counts[4] = {};
  // The four slots follow the order of DeviceState, as the words in StateWord do; a new state
  // needs this array, the loop below and those words extended together.
  for (const DeviceTotals& t : totals) ++counts[static_cast<int>(t.state)];
  std::string text;
  for (int s = 0; s < 4; ++s)
    text += std::string(s > 0 ? ", " : "") + StateWord(static_cast<DeviceState>(s)) + " " +
            std::to_string(counts[s]);
  return text;
}

CollectService::CollectService(Context& ctx, Collector& collector)
    : ctx_(ctx), collector_(collector), reloads_(!ctx.console.IsTerminal()) {
  if (!reloads_) return;
  TakeReloadRequest();  // one left from an earlier collect is not this one's
  SetHangupReloads(true);
}

CollectService::~CollectService() {
  if (reloads_) SetHangupReloads(false);
}

std::string CollectService::StatusText() const {
  std::string text = "STATUS=" + collector_.Site().name + ": " + StateCounts(collector_.Totals());
  if (!refused_.empty()) text += "; " + ctx_.Text(kSit45) + refused_;
  return text;
}

void CollectService::Ready() {
  const ServiceNotifier& n = ctx_.site.notifier;
  if (!n.Active()) return;
  status_ = StatusText();
  n.Send("READY=1\n" + status_);
  if (n.WatchdogEveryUs() > 0) {
    n.Send("WATCHDOG=1");
    nextWatchdogUs_ = ctx_.clock.MonotonicUs() + n.WatchdogEveryUs();
  }
}

void CollectService::Look(CollectorSink& sinks) {
  if (reloads_ && TakeReloadRequest()) Reload(sinks);
  const ServiceNotifier& n = ctx_.site.notifier;
  if (!n.Active()) return;
  if (n.WatchdogEveryUs() > 0 && ctx_.clock.MonotonicUs() >= nextWatchdogUs_) {
    n.Send("WATCHDOG=1");
    // Counted from now and not from the time just passed, so a slow loop sends one message and no
    // burst to catch up.
    nextWatchdogUs_ = ctx_.clock.MonotonicUs() + n.WatchdogEveryUs();
  }
  if (std::string status = StatusText(); status != status_) {
    status_ = std::move(status);
    n.Send(status_);
  }
}

void CollectService::Stopping() { ctx_.site.notifier.Send("STOPPING=1"); }

// The site file read again: taken when it has no fault, else the old site
// runs on and the first fault is said in one line.
void CollectService::Reload(CollectorSink& sinks) {
  const ServiceNotifier& n = ctx_.site.notifier;
  n.Send("RELOADING=1");
  SiteLoad load = ReadSiteFile(ctx_, ctx_.site.path);
  if (!load.site) {
    refused_ = load.faults.empty() ? ShownText(ctx_.site.path) : load.faults[0];
    ctx_.console.WriteLine(ctx_.Text(kSit45) + refused_);
  } else {
    // The collector gets this collector's share, while the context keeps the whole site and the
    // counts below are the whole file's.
    collector_.Reload(HeldShare(*load.site));
    refused_.clear();
    size_t points = 0;
    for (const SiteDevice& d : load.site->devices) points += d.points.size();
    ctx_.console.WriteLine(ctx_.Text(kSit46) + ShownText(load.site->name) + ", " +
                           std::to_string(load.site->lines.size()) + ctx_.Text(kSit21) +
                           std::to_string(load.site->devices.size()) + ctx_.Text(kSit22) +
                           std::to_string(points) + ctx_.Text(kSit23));
    // Moved last, since the lines above still read from it.
    ctx_.site.site = std::move(load.site);
    sinks.Reloaded(collector_.Site());
  }
  status_ = StatusText();
  n.Send("READY=1\n" + status_);
}

}  // namespace quorvant
