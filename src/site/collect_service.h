// What a running collector tells a service manager and takes from it: ready
// once started, the watchdog from its loop, the devices' counts by state,
// stopping at the end; and, not on a terminal, SIGHUP as a request to read
// the site file again.
#pragma once

#include <cstdint>
#include <string>

#include "shell/dispatcher.h"
#include "site/collector.h"

namespace quorvant {

class CollectService {
 public:
  // SIGHUP reloads from here on when the console is not a terminal (on one,
  // a hangup still ends the program).
  CollectService(Context& ctx, Collector& collector);
  ~CollectService();
  CollectService(const CollectService&) = delete;
  CollectService& operator=(const CollectService&) = delete;

  // The site is loaded and its outputs are started.
  void Ready();
  // From the collect loop: a reload asked for (the sinks told of the new
  // site), the watchdog, the status.
  void Look(CollectorSink& sinks);
  // The collect loop has ended.
  void Stopping();
  // Why the last reload was refused; empty after one that worked.
  const std::string& Refused() const { return refused_; }

 private:
  void Reload(CollectorSink& sinks);
  std::string StatusText() const;

  Context& ctx_;
  Collector& collector_;
  bool reloads_ = false;
  int64_t nextWatchdogUs_ = 0;
  std::string status_;  // as last sent
  std::string refused_;
};

// "ok 3, late 0, degraded 1, failed 0"
std::string StateCounts(const std::vector<DeviceTotals>& totals);

}  // namespace quorvant
