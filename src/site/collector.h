// The site collector: every device of a site polled without end, each group
// of points at its rate, a thread a serial line (its devices one request at
// a time) and a thread a network device, through the master exchange. The
// engine never prints: what it reads and each change of a device's state
// are events, taken on the caller's thread (Drain) and handed to its sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tls.h"
#include "modbus/link/traffic_log.h"
#include "modbus/wire/poll_reply.h"
#include "mqtt/write_requests.h"
#include "shell/clock.h"
#include "site/site_file.h"
#include "site/site_plan.h"

namespace quorvant {

enum class DeviceState : uint8_t { kOk, kLate, kDegraded, kFailed };
const char* StateWord(DeviceState state);

// When a device's groups fall due and what its failures make of it: group
// k's slot n is n periods after the start (lateness does not add up; a slot
// that passed while the line was busy is skipped, and the device is late); a
// device whose cycles all failed `degradeAfter` times in a row is asked only
// every `degradeEveryMs` (every group at once) until it answers again, when
// its groups take up their slots anew. Pure: times are the caller's ms.
class DeviceSchedule {
 public:
  DeviceSchedule(std::vector<int> periodsMs, int64_t startMs, int degradeAfter,
                 int degradeEveryMs);
  int64_t NextDueMs() const;
  // The groups due at `nowMs`, each moved on to its next slot.
  std::vector<int> TakeDue(int64_t nowMs);
  // The cycle just read at `nowMs`: every request failed, or none did.
  DeviceState Cycle(bool allFailed, int64_t nowMs);
  DeviceState State() const { return state_; }
  int64_t Skipped() const { return skipped_; }

 private:
  std::vector<int> periods_;
  std::vector<int64_t> next_;
  int64_t startMs_;
  int degradeAfter_, degradeEveryMs_;
  int failedCycles_ = 0;
  bool degraded_ = false, late_ = false;
  int64_t degradedDueMs_ = 0;
  int64_t skipped_ = 0;
  DeviceState state_ = DeviceState::kOk;
};

// One polled group of a device: its points (indexes into the device's) and
// for each the shown value, or the failure that left it without one.
struct PolledGroup {
  int device = 0;
  LocalTime start;
  std::vector<int> points;
  std::vector<std::string> values;  // empty where `failed`
  std::vector<std::optional<PollReply>> failed;
};

struct StateChange {
  int device = 0;
  LocalTime at;
  DeviceState state = DeviceState::kOk;
  std::optional<PollReply> why;  // the failure that made it, if any
};

// A write asked for a device's point, done on its thread between cycles:
// the value read back after it, or why it was not written.
struct PointWritten {
  int device = 0;
  std::string name;
  std::string value;    // when written
  std::string refusal;  // empty when written
};

// What a device has done so far.
struct DeviceTotals {
  int64_t cycles = 0;        // polled groups at one time
  int64_t slowestCycles = 0; // of them, those that read its slowest group
  int64_t requests = 0, replies = 0;
  int64_t noAnswer = 0, exceptions = 0, checksum = 0, malformed = 0;
  int64_t totalUs = 0, lastUs = 0;  // response times of the replies
  int64_t degradedMs = 0;
  DeviceState state = DeviceState::kOk;
  int64_t Errors() const { return noAnswer + exceptions + checksum + malformed; }
};

// An output of the collector (the console, a file, a broker): every event,
// on the thread that drains the collector.
class CollectorSink {
 public:
  virtual ~CollectorSink() = default;
  // Before the collector starts; false when the output cannot take the
  // site (its message said), which then does not start.
  virtual bool Open() { return true; }
  virtual void Polled(const SiteDevice& device, const PolledGroup& group) = 0;
  virtual void StateChanged(const SiteDevice&, const StateChange&) {}
  // A serial line refused its RS-485 mode at the start: its devices are not
  // polled.
  virtual void LineRefused(const SiteLine&) {}
  // A write asked with Collector::QueueWrite, done or refused.
  virtual void Written(const SiteDevice&, const PointWritten&) {}
  // Each look of the caller's wait between drains (the broker's requests).
  virtual void Waiting() {}
  // The collector goes on with `site` (a reload): the device of a later
  // event is an index into its devices.
  virtual void Reloaded(const SiteFile& /*site*/) {}
  // After the last event: what is pending is written, a failure said.
  virtual void Finish() {}
};

// What the collector's threads work with.
struct CollectorParts {
  Clock& clock;  // read by every thread
  Network& net;
  std::function<std::unique_ptr<SerialPort>()> makeSerialPort;
  int defaultTimeoutMs = 1000;
  // A TLS device's certificates, asked for as its thread starts (each its
  // own: a context's sessions are not shared between threads), on the
  // thread of Start and Reload; nullptr when they cannot be had.
  std::function<TlsContext*(const SiteDevice&)> tlsFor = {};
  // Where every exchange's frames are written, each named by its device
  // ("meter1 /dev/ttyUSB0"); none: not logged.
  TrafficLog* traffic = nullptr;
  // Writes a second a device takes (QueueWrite); 0: none.
  int writesPerSecond = 0;
};

class Collector {
 public:
  Collector(const SiteFile& site, CollectorParts parts);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void Start();
  // Ends every thread once its exchange is done.
  void Stop();
  // Goes on with `site`: a device of the same name and setup keeps its
  // schedule, its state and its counts; one changed or added starts at its
  // next slot (an added one at once), one removed ends after its exchange.
  // A serial line keeps its thread and its port unless the line's own
  // settings changed.
  void Reload(const SiteFile& site);
  // Hands the events since the last call to `sink`, in the order they came;
  // those of devices no longer in the site are dropped.
  void Drain(CollectorSink& sink);
  // By device of the site, in its order.
  std::vector<DeviceTotals> Totals() const;
  // A write of `payload` to point `name` of device `device` (checked by the
  // caller), done by the device's thread between its cycles: the newest
  // request of a point wins, within the writes a second; its outcome comes
  // as an event. The reason when it is refused at once.
  std::optional<std::string> QueueWrite(int device, const std::string& name,
                                        const std::string& payload);
  const SiteFile& Site() const { return site_; }

 private:
  struct Device;
  struct Event {
    std::shared_ptr<Device> device;
    bool polled = true;
    PolledGroup group;
    StateChange change;
    std::optional<SiteLine> refusedLine = std::nullopt;  // a line's refusal, neither of the others
    std::optional<PointWritten> written = std::nullopt;  // a write's outcome, none of the others
  };
  class Worker;
  struct Thread;
  class Observer;
  void Post(Event event);
  // Sleeps until `dueMs` of the clock, a stop of the collector or of
  // `thread`, or (under the mutex) `woken`; false on a stop.
  bool SleepUntil(int64_t dueMs, Thread& thread, const std::function<bool()>& woken = {});
  void StartThread(std::string key, std::vector<std::shared_ptr<Device>> devices);
  std::shared_ptr<Device> MakeDevice(const SiteDevice& d, int64_t startMs, int index) const;

  SiteFile site_;
  CollectorParts parts_;
  std::vector<std::shared_ptr<Device>> devices_;  // by device of site_
  std::vector<std::unique_ptr<Thread>> threads_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::mutex trafficMutex_;  // the traffic log is written by every thread
  std::vector<Event> events_;
};

}  // namespace quorvant
