// The collector's schedule, its threads and one device's cycle.
#include "site/collector.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "modbus/exchange/client.h"
#include "modbus/link/connections.h"
#include "modbus/link/serial_line.h"
#include "modbus/link/stream_transport.h"
#include "modbus/link/tcp_link.h"
#include "modbus/map/map_cmds.h"
#include "modbus/map/map_plan.h"
#include "mqtt/poll_publisher.h"
#include "site/line_port.h"
#include "values/checksum.h"
#include "values/register_buffer.h"

namespace quorvant {

// Polls a site's devices from worker threads, one for a serial line with its devices and one for a
// network device, and hands the results to the caller's thread. A worker sleeps until its earliest
// device is due, does queued writes, then runs that device's cycle: plan, exchange, store, post.
// Drain empties the posted events into a sink; QueueWrite and Reload go the other way and wake the
// workers. One mutex guards the events, totals, write queues and the threads' device lists, while
// schedules and registers are used by the workers without it.
const char* StateWord(DeviceState state) {
  static constexpr const char* kWords[] = {"ok", "late", "degraded", "failed"};
  return kWords[static_cast<int>(state)];
}

// Every group starts due at startMs, so the first cycle reads them all. That moment is also the
// origin of each group's grid, to which Cycle returns after a degraded spell.
DeviceSchedule::DeviceSchedule(std::vector<int> periodsMs, int64_t startMs, int degradeAfter,
                               int degradeEveryMs)
    : periods_(std::move(periodsMs)),
      next_(periods_.size(), startMs),
      startMs_(startMs),
      degradeAfter_(degradeAfter),
      degradeEveryMs_(degradeEveryMs) {}

// A degraded device has one due time for all its groups. Without groups the result is INT64_MAX,
// which callers take as not due at all.
int64_t DeviceSchedule::NextDueMs() const {
  if (degraded_) return degradedDueMs_;
  return next_.empty() ? INT64_MAX : *std::min_element(next_.begin(), next_.end());
}

std::vector<int> DeviceSchedule::TakeDue(int64_t nowMs) {
  std::vector<int> due;
  late_ = false;
  if (degraded_) {
    // The degraded due time is not moved here but in Cycle, so a TakeDue that returns groups must
    // be followed by a Cycle call, or the same groups come due again at once.
    if (nowMs < degradedDueMs_) return due;
    for (size_t g = 0; g < periods_.size(); ++g) due.push_back(static_cast<int>(g));
    return due;
  }
  for (size_t g = 0; g < periods_.size(); ++g) {
    if (nowMs < next_[g]) continue;
    due.push_back(static_cast<int>(g));
    // The slot after now on the group's grid; those passed over are skipped.
    const int64_t period = periods_[g];
    // With a period of 1000, a slot at 5000 and now at 7300, slots is 2: two are counted as
    // skipped, the device is late and the next slot is 8000. At 5200 slots is 0 and the next is
    // 6000. The period must not be zero.
    const int64_t slots = (nowMs - next_[g]) / period;
    if (slots > 0) {
      skipped_ += slots;
      late_ = true;
    }
    next_[g] += (slots + 1) * period;
  }
  return due;
}

DeviceState DeviceSchedule::Cycle(bool allFailed, int64_t nowMs) {
  // Counts failed cycles in a row, so one answer starts the count again. With degradeAfter 3 the
  // third failure degrades the device, and each later failure moves the degraded due time on.
  failedCycles_ = allFailed ? failedCycles_ + 1 : 0;
  if (allFailed && failedCycles_ >= degradeAfter_) {
    degraded_ = true;
    degradedDueMs_ = nowMs + degradeEveryMs_;
  } else if (!allFailed && degraded_) {
    degraded_ = false;
    for (size_t g = 0; g < periods_.size(); ++g) {
      const int64_t period = periods_[g];
      // Back to the grid of the start time: with start 1000, period 500 and now 3200, four whole
      // periods have passed and the next slot is 3500. Slots missed while degraded are not added
      // to skipped_.
      next_[g] = startMs_ + ((nowMs - startMs_) / period + 1) * period;
    }
  }
  // The first match wins: a degraded device is not also called failed, and lateness shows only
  // when something was answered. TakeDue clears late_ for a degraded device, so the cycle that
  // recovers ends as ok.
  state_ = degraded_   ? DeviceState::kDegraded
           : allFailed ? DeviceState::kFailed
           : late_     ? DeviceState::kLate
                       : DeviceState::kOk;
  return state_;
}

namespace {

// Two Modbus exception codes that a cycle treats apart: 2 is told to the read plan as a hole in
// the addresses, 6 is waited out and asked again.
constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kSlaveBusy = 6;

// Whether a reload leaves a point, a device or a line as it was. The line of
// the file a section stands on is no part of the setup.
bool SamePoint(const MapPoint& a, const MapPoint& b) {
  // A setting added to MapPoint must be added to both sides here, else a reload that changes it
  // alone keeps the old device running with the old value.
  return std::tie(a.name, a.table, a.address, a.kind, a.layout.type, a.layout.order, a.size,
                  a.scale, a.offset, a.decimals, a.unit, a.writable, a.everyMs) ==
         std::tie(b.name, b.table, b.address, b.kind, b.layout.type, b.layout.order, b.size,
                  b.scale, b.offset, b.decimals, b.unit, b.writable, b.everyMs);
}

bool SameDevice(const SiteDevice& a, const SiteDevice& b) {
  // serialLine is an index into the site's lines, so a device whose line has moved to another
  // place in the file counts as changed. The points are compared in order, and a different number
  // of them is a change too.
  return std::tie(a.name, a.serialLine, a.endpoint, a.framing, a.unit, a.mapName, a.limits.gap,
                  a.limits.maxRegisters, a.everyMs, a.retries, a.busyWaitMs, a.degradeAfter,
                  a.degradeEveryMs, a.singleConnection, a.timeoutMs) ==
             std::tie(b.name, b.serialLine, b.endpoint, b.framing, b.unit, b.mapName,
                      b.limits.gap, b.limits.maxRegisters, b.everyMs, b.retries, b.busyWaitMs,
                      b.degradeAfter, b.degradeEveryMs, b.singleConnection, b.timeoutMs) &&
         std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
                    SamePoint);
}

bool SameLine(const SiteLine& a, const SiteLine& b) {
  // Any difference here makes Reload end the line's thread and open the port again with a new one.
  return std::tie(a.name, a.port, a.baudRateIndex, a.dataBits, a.parityIndex, a.stopBits,
                  a.framing, a.timeoutMs, a.gapMs, a.rs485, a.rtsBeforeUs, a.rtsAfterUs,
                  a.echo) == std::tie(b.name, b.port, b.baudRateIndex, b.dataBits, b.parityIndex,
                                      b.stopBits, b.framing, b.timeoutMs, b.gapMs, b.rs485,
                                      b.rtsBeforeUs, b.rtsAfterUs, b.echo);
}

// A point's text read from the buffer in place where its cells lie whole in
// a register table; bits and points past the end are copied out as before.
std::string PointText(const RegisterBuffer& r, const MapPoint& p) {
  if ((p.table == kHreg || p.table == kIreg) && RegisterBuffer::ValidAddress(p.address) &&
      RegisterBuffer::ValidAddress(p.LastAddress())) {
    // Both ends of the point were checked above, because the span reads Cells() registers straight
    // from the table; it spares the vector that PointCells would build.
    const uint16_t* table = p.table == kHreg ? r.hreg.data() : r.ireg.data();
    return ScaledText(p, std::span<const uint16_t>(table + p.address,
                                                   static_cast<size_t>(p.Cells())));
  }
  return ScaledText(p, PointCells(r, p));
}

// A reply whose checksum is wrong, said apart from other malformed ones.
bool BadChecksum(Framing framing, const std::vector<uint8_t>& message) {
  // Only RTU frames end in this CRC. Under 4 bytes there is no room for unit, function and two CRC
  // bytes, so such a message stays malformed.
  if (framing != Framing::kRtu || message.size() < 4) return false;
  return !EndsWithCrc16(std::string_view(reinterpret_cast<const char*>(message.data()),
                                         message.size()));
}

}  // namespace

// A worker's exchanges end at the collector's stop or its thread's; their
// frames go to the traffic log, if there is one, each named by the device
// that sent or got it.
class Collector::Observer : public ExchangeObserver {
 public:
  Observer(Collector& c, const std::atomic<bool>& threadStop) : c_(c), threadStop_(threadStop) {}
  // Asked from inside an exchange; both flags are atomics, so no lock is needed here.
  bool Cancelled() override { return c_.stop_.load() || threadStop_.load(); }
  void Sending(std::string_view frame, const TrafficTag& tag) override {
    Record(Traffic::kSent, frame, tag);
  }
  void Received(std::string_view frame, const TrafficTag& tag) override {
    Record(Traffic::kReceived, frame, tag);
  }
  // The device whose exchanges follow.
  void For(const SiteDevice& device) { device_ = &device; }

 private:
  void Record(Traffic direction, std::string_view frame, const TrafficTag& tag) {
    TrafficLog* log = c_.parts_.traffic;
    // Left before the device's name is put together, so a closed log costs no string building for
    // each frame.
    if (log == nullptr || !log->IsOpen()) return;
    const std::string where =
        device_ != nullptr ? device_->name + " " + std::string(tag.where) : std::string(tag.where);
    // The workers share one log. It has a mutex of its own, so writing a frame does not hold up
    // Drain or the other workers' totals.
    std::lock_guard<std::mutex> lock(c_.trafficMutex_);
    log->Record(direction, where, tag.framing, tag.role, frame);
  }
  Collector& c_;
  const std::atomic<bool>& threadStop_;
  // Borrowed from a Device that the worker holds. The loop sets it again before each device's
  // exchanges, since a reload may have let the earlier device go.
  const SiteDevice* device_ = nullptr;
};

// One device's working state, shared by its thread, the collector's list and the events still
// queued; a device reloaded away therefore lives until its last event is drained. Its worker uses
// the schedule, registers and splits without a lock, so two threads must not work on one device at
// a time.
struct Collector::Device {
  const SiteDevice site;
  std::vector<RateGroup> groups;
  int slowest = 0;  // the group of the longest period
  DeviceSchedule schedule;
  std::unique_ptr<RegisterBuffer> registers = std::make_unique<RegisterBuffer>();
  MapSplits splits;
  DeviceTotals totals;  // under the collector's mutex
  // When the last cycle ended, or the start time before the first; Cycle measures degraded time
  // from it.
  int64_t lastCycleMs = 0;
  std::atomic<int64_t> nextDueMs;  // the schedule's, for a reload to read
  int index;  // into the site's devices; -1 once reloaded away. The caller's thread's.
  // The writes asked from outside and how many so far, under the mutex.
  std::optional<WriteRequests> writes;
  // It only grows. A worker compares the sum over its devices with the sum it last saw to notice
  // that new requests have come.
  int64_t writesAsked = 0;

  // groups must stay declared before schedule, because members are initialised in the order of
  // declaration and Periods reads groups.
  Device(const SiteDevice& d, int64_t startMs, int at)
      : site(d),
        groups(RateGroupsOf(d)),
        schedule(Periods(groups), startMs, d.degradeAfter, d.degradeEveryMs) {
    // Of equal periods the last group is taken; without groups slowest stays 0.
    for (size_t g = 0; g < groups.size(); ++g)
      if (groups[g].everyMs >= groups[static_cast<size_t>(slowest)].everyMs)
        slowest = static_cast<int>(g);
    lastCycleMs = startMs;
    nextDueMs = startMs;
    index = at;
  }
  // Keeps the order of the groups, so the numbers TakeDue returns are indices into groups.
  static std::vector<int> Periods(const std::vector<RateGroup>& groups) {
    std::vector<int> periods;
    for (const RateGroup& g : groups) periods.push_back(g.everyMs);
    return periods;
  }
};

// A thread of the collector: a serial line with its devices, or one network
// device. A reload may hand a line other devices (they take effect at the
// next look at the schedule) or stop the thread.
struct Collector::Thread {
  std::string key;                  // "line NAME" or "device NAME"
  std::optional<SiteLine> line;     // a serial line's settings
  TlsContext* tls = nullptr;        // a TLS device's certificates, its own
  std::vector<std::shared_ptr<Device>> devices;  // under the collector's mutex
  bool changed = false;             // under the mutex: devices handed over
  // Ends this thread alone, for a reload, where the collector's stop_ ends them all.
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The work of one thread over one transport.
class Collector::Worker {
 public:
  Worker(Collector& c, Thread& t) : c_(c), t_(t) {}

  // Builds the thread's transport on its own stack and polls over it until a stop, or returns
  // early when RS-485 control is refused. What the transport uses is declared before it and so
  // outlives it.
  void Run() {
    Observer observer(c_, t_.stop);
    if (t_.line) {
      const SiteLine& l = *t_.line;
      LinePort port(c_.parts_.makeSerialPort(), l);
      KeptPort kept;
      // The port stays open for as long as the collector runs.
      SerialLine line(port, kept, c_.parts_.clock, 24 * 3600 * 1000);
      // The serial transport takes its port settings from a device entry, so the line's settings
      // are carried over into one.
      DeviceEntry entry;
      entry.valid = 1;
      entry.deviceType = 1;
      entry.deviceName.Assign(l.port);
      entry.baudRateIndex = static_cast<uint8_t>(l.baudRateIndex);
      entry.dataBits = static_cast<uint8_t>(l.dataBits);
      entry.parityIndex = static_cast<uint8_t>(l.parityIndex);
      entry.stopBits = static_cast<uint8_t>(l.stopBits);
      SerialLineTransport transport(line, entry);
      int64_t quietSinceUs = 0;
      // An RS-485 line is opened before the loop to learn whether the port takes direction
      // control. A port that fails to open for another reason still goes on to Loop.
      if (l.rs485 && !line.Use(entry, true, quietSinceUs) && port.Rs485Refused()) {
        // Never sent without direction control: said once, the line stays idle.
        {
          // The inner block gives the mutex back before Post, which locks the same mutex and would
          // otherwise block for good.
          std::lock_guard<std::mutex> lock(c_.mutex_);
          for (const auto& d : t_.devices) d->totals.state = DeviceState::kFailed;
        }
        Event refused;
        refused.refusedLine = l;
        c_.Post(std::move(refused));
        return;
      }
      Loop(transport, observer, l.framing, l.gapMs, l.timeoutMs, nullptr);
      line.CloseKept();
    } else {
      // A reload hands a network device's thread no other device: it stops it.
      std::shared_ptr<Device> first;
      {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        first = t_.devices[0];
      }
      TcpConnections pool;
      StreamTransport transport(c_.parts_.net, c_.parts_.clock, pool, first->site.endpoint,
                                t_.tls);
      // A network device has no gap between exchanges and no line time-out, so EnvOf falls back to
      // the device's own or the default one. The pool is passed for devices that keep no
      // connection open between cycles.
      Loop(transport, observer, first->site.framing, 0, 0, &pool);
      pool.CloseAll();
    }
  }

 private:
  // Each round takes a fresh copy of the device list, waits for the earliest due time, a handover
  // or a write, does the writes of all the thread's devices, and then runs at most one cycle. It
  // returns at a stop.
  void Loop(Transport& transport, Observer& observer, Framing framing, int gapMs,
            int lineTimeoutMs, TcpConnections* pool) {
    // No sum of requests is negative, so the first wait ends at once and writes queued before the
    // thread ran are seen.
    int64_t writesSeen = -1;
    std::vector<std::shared_ptr<Device>> devices;
    // Under the mutex.
    const auto writesAsked = [&] {
      // Must not lock by itself: SleepUntil calls it with the mutex held, and the mutex is not
      // recursive.
      int64_t asked = 0;
      for (const auto& d : devices) asked += d->writesAsked;
      return asked;
    };
    while (!Stopped()) {
      {
        // The copied pointers keep the devices alive through a reload. Clearing changed under the
        // same lock means that a handover made after the copy still wakes the next wait.
        std::lock_guard<std::mutex> lock(c_.mutex_);
        devices = t_.devices;
        t_.changed = false;
      }
      std::shared_ptr<Device> next;
      // On equal due times the device listed first goes first.
      for (const auto& d : devices)
        if (next == nullptr || d->schedule.NextDueMs() < next->schedule.NextDueMs()) next = d;
      if (next == nullptr) {
        if (!c_.SleepUntil(INT64_MAX, t_, [&] { return t_.changed; })) break;
        continue;
      }
      if (!c_.SleepUntil(next->schedule.NextDueMs(), t_,
                         [&] { return t_.changed || writesAsked() != writesSeen; }))
        break;
      {
        std::lock_guard<std::mutex> lock(c_.mutex_);
        // Noted before the writes are done, so a request that comes in meanwhile changes the sum
        // and ends the next wait.
        writesSeen = writesAsked();
      }
      // Writes go between cycles, each device's on its own time-out.
      for (const auto& d : devices) {
        observer.For(d->site);
        ExchangeEnv env = EnvOf(*d, transport, observer, framing, lineTimeoutMs);
        if (Writes(d, env, framing, gapMs) && pool != nullptr && d->site.singleConnection)
          pool->CloseAll();
      }
      // A reload or a write woke the thread before the device's time: look again.
      if (Stopped() || c_.parts_.clock.MonotonicMs() < next->schedule.NextDueMs()) continue;
      observer.For(next->site);
      ExchangeEnv env = EnvOf(*next, transport, observer, framing, lineTimeoutMs);
      Cycle(next, env, framing, gapMs);
      // The schedule itself has no lock, so its next slot is published here for Reload to read
      // from the caller's thread.
      next->nextDueMs = next->schedule.NextDueMs();
      if (pool != nullptr && next->site.singleConnection) pool->CloseAll();
    }
  }

  bool Stopped() const { return c_.stop_ || t_.stop; }

  ExchangeEnv EnvOf(const Device& d, Transport& transport, ExchangeObserver& observer,
                    Framing framing, int lineTimeoutMs) {
    // The device's own time-out comes first, then the line's, then the default: with 0 for the
    // device and 500 for the line it is 500 ms, or 500,000 us below. The product is taken in 64
    // bits so that a long time-out does not overflow an int.
    const int timeoutMs = d.site.timeoutMs > 0 ? d.site.timeoutMs
                          : lineTimeoutMs > 0  ? lineTimeoutMs
                                               : c_.parts_.defaultTimeoutMs;
    return ExchangeEnv{transport, CodecOf(framing), c_.parts_.clock,
                       ExchangeOptions{.paced = false,
                                       .timeoutUs = int64_t{timeoutMs} * 1000,
                                       .announce = false},
                       observer};
  }

  // The device's writes whose turn it is; whether there were any.
  bool Writes(const std::shared_ptr<Device>& device, ExchangeEnv& env, Framing framing,
              int gapMs) {
    Device& d = *device;
    bool any = false;
    while (!Stopped()) {
      std::optional<WriteRequests::Request> r;
      {
        // The lock covers the taking of the request alone. The exchange runs without it, so
        // QueueWrite and Drain need not wait for a slow device.
        std::lock_guard<std::mutex> lock(c_.mutex_);
        if (d.writes) r = d.writes->Next(c_.parts_.clock.MonotonicMs());
      }
      if (!r) break;
      any = true;
      PointWritten w{0, r->name, {}, {}};
      w.refusal = Write(d, env, framing, gapMs, r->name, r->payload, w.value);
      // Posted for a refused write as well, so whoever asked hears of both endings; an empty
      // refusal means the point was written and read back.
      c_.Post(WrittenEvent(device, std::move(w)));
      Gap(gapMs);
    }
    return any;
  }

  // One point written from its payload and read back into `value`; the
  // reason it was not, as the broker's subscribers read it.
  std::string Write(Device& d, ExchangeEnv& env, Framing framing, int gapMs,
                    const std::string& name, const std::string& payload, std::string& value) {
    // Looks the point up, turns the payload into cells, sends them and reads the point again.
    // Every failure returns its reason at once, and an empty string means success.
    const SiteDevice& s = d.site;
    const int index = FindPoint(s.points, name);
    if (index < 0) return "no such point";
    const MapPoint& point = s.points[static_cast<size_t>(index)];
    if (point.kind == PointKind::kBit) {
      // The other bits of the register are the device's: read them first.
      const PollReply before = ReadPoint(d, env, framing, point);
      if (before.kind != PollReply::kValues) return BrokerFailureText(before);
      if (!Gap(gapMs)) return BrokerFailureText(PollReply{});
    }
    const auto cells = BrokerWriteCells(point, *d.registers, payload);
    if (!cells) return "out of range:" + PointRangeText(point);
    // The request is built from the registers, so the new cells are stored before it is sent. The
    // old ones are kept to be put back when the device does not acknowledge the write.
    const std::vector<uint16_t> kept = PointCells(*d.registers, point);
    StorePointCells(*d.registers, point, *cells);
    const PointWrite w = PointWriteOutcome(
        RunExchange(env, BuildRequestMessage(PointWriteRequest(point, s.unit), *d.registers)),
        s.unit, point);
    if (!w.acknowledged) {
      StorePointCells(*d.registers, point, kept);
      return BrokerFailureText(w.failure);
    }
    if (!Gap(gapMs)) return BrokerFailureText(PollReply{});
    // The value reported is what the device now holds, which may differ from the payload. A
    // failure here is worded apart, because the write itself was acknowledged.
    const PollReply after = ReadPoint(d, env, framing, point);
    if (after.kind != PollReply::kValues) return "written, read back: " + BrokerFailureText(after);
    value = ScaledText(point, PointCells(*d.registers, point));
    return {};
  }

  // One request for a point's cells, counted, its values kept.
  PollReply ReadPoint(Device& d, ExchangeEnv& env, Framing framing, const MapPoint& point) {
    // Asks once, without the retries of Cycle. The values go into the registers, where Write finds
    // them.
    const ModbusFunction function = kReadFunctions[point.table];
    const ModbusRequest request{static_cast<uint8_t>(d.site.unit & 0xFF), function,
                                static_cast<uint16_t>(point.address),
                                static_cast<uint16_t>(point.Cells())};
    const Exchange done = RunExchange(env, BuildRequestMessage(request, *d.registers));
    const PollReply reply = ReplyOf(done, framing, d.site.unit, function, point.Cells());
    // An exchange broken off by a stop is no outcome of the device, so the totals leave it out.
    if (!done.escaped) Count(d, done, reply, framing);
    if (reply.kind == PollReply::kValues)
      StoreReplyValues(*d.registers, function, point.address, reply.values);
    return reply;
  }

  static PollReply ReplyOf(const Exchange& done, Framing framing, int unit,
                           ModbusFunction function, int count) {
    // An outcome that is neither a reply nor a bad frame, such as a time-out, keeps the kind of a
    // fresh PollReply.
    PollReply reply;
    if (done.outcome == Exchange::kReplied)
      reply = ClassifyReply(framing, done.message, unit, function, count);
    else if (done.outcome == Exchange::kNotAFrame || done.outcome == Exchange::kMalformed)
      reply.kind = PollReply::kMalformed;
    return reply;
  }

  // Its device set as it is drained.
  static Event WrittenEvent(std::shared_ptr<Device> device, PointWritten w) {
    Event e;
    e.device = std::move(device);
    e.polled = false;
    e.written = std::move(w);
    return e;
  }

  // Sleeps the line's gap after an exchange; false on Stop.
  bool Gap(int gapMs) {
    // No wake condition is passed, so neither a write nor a handover cuts the gap short. Without a
    // gap the result is true even at a stop, so loops also ask Stopped.
    return gapMs <= 0 || c_.SleepUntil(c_.parts_.clock.MonotonicMs() + gapMs, t_);
  }

  void Count(Device& d, const Exchange& done, const PollReply& reply, Framing framing) {
    std::lock_guard<std::mutex> lock(c_.mutex_);
    DeviceTotals& t = d.totals;
    // Each attempt adds one request and one outcome, retries included. Round-trip time is added
    // for replies with values alone, so totalUs divided by replies is their mean: 12,000 us over 4
    // replies gives 3,000 us.
    ++t.requests;
    switch (reply.kind) {
      case PollReply::kValues:
        ++t.replies;
        t.lastUs = done.roundTripUs;
        t.totalUs += done.roundTripUs;
        break;
      case PollReply::kNothing:
        ++t.noAnswer;
        break;
      case PollReply::kException:
        ++t.exceptions;
        break;
      case PollReply::kBadChecksum:
        ++t.checksum;
        break;
      default:
        // A malformed RTU frame is looked at again, so that a wrong CRC counts as a checksum error
        // and not as a malformed reply.
        if (BadChecksum(framing, done.message))
          ++t.checksum;
        else
          ++t.malformed;
    }
  }

  // Polls the groups now due in one go, then settles the schedule's state and the totals and posts
  // the values, refused writes and any change of state, in that order.
  void Cycle(const std::shared_ptr<Device>& device, ExchangeEnv& env, Framing framing,
             int gapMs) {
    Device& d = *device;
    Clock& clock = c_.parts_.clock;
    // This moves the groups to their next slots before anything is sent, so a poll that fails
    // waits for its next turn instead of coming due at once.
    const std::vector<int> due = d.schedule.TakeDue(clock.MonotonicMs());
    if (due.empty()) return;
    PolledGroup group;
    group.start = clock.Now();
    const SiteDevice& s = d.site;
    d.splits.Expire(clock.MonotonicMs());
    const std::vector<PlannedRequest> planned = PlanDueGroups(s, d.groups, due, d.splits);
    for (const PlannedRequest& r : planned) group.points.insert(group.points.end(), r.points.begin(), r.points.end());
    // Requests may take the points in another order; sorting puts them back in the site's order
    // for the sinks.
    std::sort(group.points.begin(), group.points.end());
    // Indexed by the point's place in the device, not by its place in group.points.
    std::vector<std::optional<PollReply>> failed(s.points.size());
    ReadPlan plan(s.points, planned);
    int answered = 0, sent = 0;
    std::optional<PollReply> firstFailure;
    while (!plan.Done() && !Stopped()) {
      const PlannedRequest r = plan.Next();
      const ModbusFunction function = kReadFunctions[r.table];
      const ModbusRequest request{static_cast<uint8_t>(s.unit & 0xFF), function,
                                  static_cast<uint16_t>(r.address),
                                  static_cast<uint16_t>(r.count)};
      const std::vector<uint8_t> message = BuildRequestMessage(request, *d.registers);
      Exchange done;
      PollReply reply;
      // The first try is attempt 0, so retries of 2 allow three sends. Every one counts in the
      // totals and in sent.
      for (int attempt = 0;; ++attempt) {
        done = RunExchange(env, message);
        reply = ReplyOf(done, framing, s.unit, function, r.count);
        if (done.escaped) break;
        Count(d, done, reply, framing);
        ++sent;
        const bool busy =
            reply.kind == PollReply::kException && reply.exceptionCode == kSlaveBusy;
        // Busy, silence and damaged replies are worth another try. Other exceptions are taken as
        // the device's answer and are not asked again.
        const bool again = busy || reply.kind == PollReply::kNothing ||
                           reply.kind == PollReply::kMalformed ||
                           reply.kind == PollReply::kBadChecksum;
        if (reply.kind == PollReply::kValues || !again || attempt >= s.retries) break;
        // A busy device gets its own longer or shorter wait, busyWaitMs; the other retries wait
        // for the line's gap. Either wait ends the retries when a stop comes.
        if (!(busy ? c_.SleepUntil(clock.MonotonicMs() + s.busyWaitMs, t_) : Gap(gapMs))) break;
      }
      const int64_t nowMs = clock.MonotonicMs();
      const bool hole =
          reply.kind == PollReply::kException && reply.exceptionCode == kIllegalDataAddress;
      if (reply.kind == PollReply::kValues) {
        ++answered;
        // The plan is told of each outcome before it is asked for the next request, since what it
        // gives next may depend on it.
        plan.Answered(d.splits, nowMs);
        StoreReplyValues(*d.registers, function, r.address, reply.values);
      } else if (!plan.Refused(hole, d.splits, nowMs)) {
        // Only the kind and the exception code are kept, as this is copied to each point of the
        // request.
        PollReply why;
        why.kind = reply.kind;
        why.exceptionCode = reply.exceptionCode;
        if (!firstFailure) firstFailure = why;
        for (int i : r.points) failed[static_cast<size_t>(i)] = why;
      }
      const bool lost = done.outcome == Exchange::kStreamFailed ||
                        done.outcome == Exchange::kTimedOut ||
                        done.outcome == Exchange::kPortRefused;
      if (lost || done.escaped) {
        // Every further request would fail the same way, each after a timeout.
        for (const PlannedRequest& rest : plan.TakeRest())
          for (int i : rest.points) failed[static_cast<size_t>(i)] = firstFailure;
        break;
      }
      if (!plan.Done() && !Gap(gapMs)) break;
    }
    // A stop before anything was sent leaves no trace: no cycle counted and no event posted.
    if (Stopped() && sent == 0) return;
    const int64_t nowMs = clock.MonotonicMs();
    // Read before Cycle changes it, for the degraded time and for telling whether a change must be
    // posted.
    const DeviceState before = d.schedule.State();
    const DeviceState after = d.schedule.Cycle(sent > 0 && answered == 0, nowMs);
    group.failed.reserve(group.points.size());
    group.values.reserve(group.points.size());
    // failed and values run in step with points. A failed point gets an empty value, so what an
    // earlier poll left in the registers is not shown as new.
    for (int i : group.points) {
      const MapPoint& p = s.points[static_cast<size_t>(i)];
      group.failed.push_back(failed[static_cast<size_t>(i)]);
      group.values.push_back(failed[static_cast<size_t>(i)]
                                 ? std::string()
                                 : PointText(*d.registers, p));
    }
    {
      std::lock_guard<std::mutex> lock(c_.mutex_);
      DeviceTotals& t = d.totals;
      ++t.cycles;
      // A degraded cycle takes every group and so counts here too.
      if (std::find(due.begin(), due.end(), d.slowest) != due.end()) ++t.slowestCycles;
      // The whole span since the last cycle ended is charged to the state held before this one:
      // degraded since 10,000 ms and answering at 40,000 ms adds 30,000 ms.
      if (before == DeviceState::kDegraded) t.degradedMs += nowMs - d.lastCycleMs;
      t.state = after;
    }
    d.lastCycleMs = nowMs;
    c_.Post({device, true, std::move(group), {}});
    // Writes that waited their longest for a turn are refused.
    std::deque<WriteRequests::Refusal> stale;
    {
      // Taken out under the lock and posted after it, since Post locks the same mutex.
      std::lock_guard<std::mutex> lock(c_.mutex_);
      if (d.writes) stale = d.writes->NewPeriod(nowMs);
    }
    for (WriteRequests::Refusal& r : stale)
      c_.Post(WrittenEvent(device, {0, r.name, {}, r.reason}));
    if (after != before) {
      // The reason is the cycle's first failure; ok and late carry none.
      StateChange change{0, clock.Now(), after,
                         after == DeviceState::kOk || after == DeviceState::kLate
                             ? std::nullopt
                             : firstFailure};
      c_.Post({device, false, {}, change});
    }
    // The line rests before the next exchange. The results are already posted, so the gap does not
    // hold them back.
    Gap(gapMs);
  }

  Collector& c_;
  Thread& t_;
};

namespace {

// The threads a site needs: a serial line with its devices (when serial
// ports can be had), a network device alone. Devices without points need
// none.
struct ThreadPlan {
  // The prefix keeps a line and a device of the same name apart. Reload compares this key with
  // that of a running thread to find its successor.
  std::string key;
  std::optional<SiteLine> line;
  std::vector<int> devices;  // into the site's
};

std::vector<ThreadPlan> ThreadsOf(const SiteFile& site, bool serialPorts) {
  // lines has one entry for each line of the site, in the same order, because a device's
  // serialLine is used as an index into it.
  std::vector<ThreadPlan> lines(site.lines.size()), plans;
  for (size_t l = 0; l < site.lines.size(); ++l)
    lines[l] = {"line " + site.lines[l].name, site.lines[l], {}};
  for (size_t i = 0; i < site.devices.size(); ++i) {
    const SiteDevice& d = site.devices[i];
    if (d.points.empty()) continue;
    if (d.Serial())
      lines[static_cast<size_t>(d.serialLine)].devices.push_back(static_cast<int>(i));
    else
      plans.push_back({"device " + d.name, std::nullopt, {static_cast<int>(i)}});
  }
  // Without serial ports the serial devices get no thread and are not polled, though they stay in
  // the site and in the totals.
  if (serialPorts)
    for (ThreadPlan& line : lines)
      if (!line.devices.empty()) plans.push_back(std::move(line));
  return plans;
}

}  // namespace

Collector::Collector(const SiteFile& site, CollectorParts parts)
    : site_(site), parts_(std::move(parts)) {}

// The workers hold references to this object, so they must be joined before its members go.
Collector::~Collector() { Stop(); }

// devices must not be empty, as the first one decides the kind of thread. site_ must already be
// the site these devices belong to, because serialLine is looked up in it.
void Collector::StartThread(std::string key, std::vector<std::shared_ptr<Device>> devices) {
  auto t = std::make_unique<Thread>();
  t->key = std::move(key);
  t->devices = std::move(devices);
  Thread& thread = *t;
  const SiteDevice& first = thread.devices[0]->site;
  if (first.Serial()) thread.line = site_.lines[static_cast<size_t>(first.serialLine)];
  if (!first.Serial() && first.endpoint.kind == StreamKind::kTls && parts_.tlsFor)
    thread.tls = parts_.tlsFor(first);
  // The list holds pointers, so the reference stays good when the list grows. All fields are
  // filled in before the thread starts and may read them.
  threads_.push_back(std::move(t));
  thread.thread = std::thread([this, &thread] { Worker(*this, thread).Run(); });
}

std::shared_ptr<Collector::Device> Collector::MakeDevice(const SiteDevice& d, int64_t startMs,
                                                        int index) const {
  auto device = std::make_shared<Device>(d, startMs, index);
  // Without a write rate or without points there is no queue, and QueueWrite refuses requests for
  // the device.
  if (parts_.writesPerSecond > 0 && !device->groups.empty()) {
    // The queue is given the shortest period: for groups of 1000 and 5000 ms it is 1000.
    int fastest = device->groups[0].everyMs;
    for (const RateGroup& g : device->groups) fastest = std::min(fastest, g.everyMs);
    device->writes.emplace(parts_.writesPerSecond, fastest, startMs);
  }
  return device;
}

void Collector::Start() {
  // One start time for all devices puts their grids in step. devices_ gets an entry for every
  // device, pointless ones included, so its indices match the site's.
  const int64_t startMs = parts_.clock.MonotonicMs();
  for (size_t i = 0; i < site_.devices.size(); ++i)
    devices_.push_back(MakeDevice(site_.devices[i], startMs, static_cast<int>(i)));
  for (ThreadPlan& plan : ThreadsOf(site_, static_cast<bool>(parts_.makeSerialPort))) {
    std::vector<std::shared_ptr<Device>> devices;
    for (int i : plan.devices) devices.push_back(devices_[static_cast<size_t>(i)]);
    StartThread(std::move(plan.key), std::move(devices));
  }
}

// Takes over a new site while threads run: unchanged devices are kept with their totals and
// schedule, threads that no longer fit are ended, and the missing ones are started. The device
// indices are changed without a lock, so this must run on the thread that calls Drain.
void Collector::Reload(const SiteFile& site) {
  const int64_t nowMs = parts_.clock.MonotonicMs();
  std::vector<std::shared_ptr<Device>> devices;
  for (size_t i = 0; i < site.devices.size(); ++i) {
    const SiteDevice& d = site.devices[i];
    std::shared_ptr<Device> old;
    for (const auto& o : devices_)
      if (o->site.name == d.name) old = o;
    if (old && SameDevice(old->site, d)) {
      old->index = static_cast<int>(i);
      devices.push_back(old);
    } else {
      // A changed device takes up its old one's next slot.
      const int64_t startMs = old ? std::max(nowMs, old->nextDueMs.load()) : nowMs;
      devices.push_back(MakeDevice(d, startMs, static_cast<int>(i)));
    }
  }
  // Drain drops the queued events of a device marked with -1, since the new site has no place for
  // them.
  for (const auto& o : devices_)
    if (std::find(devices.begin(), devices.end(), o) == devices.end()) o->index = -1;

  std::vector<ThreadPlan> plans = ThreadsOf(site, static_cast<bool>(parts_.makeSerialPort));
  std::vector<bool> kept(plans.size());
  std::vector<std::unique_ptr<Thread>> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : threads_) {
      // Ends at plans.size() when the new site has no thread of this key; the tests below rely on
      // that.
      size_t p = 0;
      while (p < plans.size() && plans[p].key != t->key) ++p;
      std::vector<std::shared_ptr<Device>> handed;
      if (p < plans.size())
        for (int i : plans[p].devices) handed.push_back(devices[static_cast<size_t>(i)]);
      // A line of the same settings keeps its thread and its port; a network
      // device's thread is its own and ends with any change.
      const bool keep = p < plans.size() &&
                        (t->line ? plans[p].line && SameLine(*t->line, *plans[p].line)
                                 : handed[0] == t->devices[0]);
      if (keep) {
        kept[p] = true;
        t->devices = std::move(handed);
        t->changed = true;
      } else {
        // Set under the mutex, so that a worker cannot test its flags, miss this and then sleep
        // on.
        t->stop = true;
        ending.push_back(std::move(t));
      }
    }
    // The ended threads were moved out of the list and left null entries behind.
    std::erase(threads_, nullptr);
  }
  wake_.notify_all();
  // A line's port is given up before a thread of new settings opens it.
  for (auto& t : ending) t->thread.join();
  // Replaced after the old threads have ended and before StartThread looks up the lines of the new
  // site.
  site_ = site;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = devices;
  }
  for (size_t p = 0; p < plans.size(); ++p) {
    if (kept[p]) continue;
    std::vector<std::shared_ptr<Device>> handed;
    for (int i : plans[p].devices) handed.push_back(devices[static_cast<size_t>(i)]);
    StartThread(std::move(plans[p].key), std::move(handed));
  }
}

// May be called again, as the destructor does after an explicit Stop: the thread list is then
// empty. Events already posted stay queued for a last Drain. stop_ is not cleared, so a collector
// cannot be started again.
void Collector::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t->thread.joinable()) t->thread.join();
  threads_.clear();
}

// False means stop; true means that the time has come or that woken held. A stop is tested first
// and so wins over both.
bool Collector::SleepUntil(int64_t dueMs, Thread& thread, const std::function<bool()>& woken) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every notify wakes all the workers, and a wait may also end by itself, so the conditions are
  // tested anew each round.
  for (;;) {
    if (stop_ || thread.stop) return false;
    if (woken && woken()) return true;
    const int64_t left = dueMs - parts_.clock.MonotonicMs();
    if (left <= 0) return true;
    // Waits at most an hour at a time. A due time of INT64_MAX would overflow when the wait is
    // turned into a point in time; the loop simply waits again.
    wake_.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 3'600'000)));
  }
}

// Must be called without the mutex held. Nobody is notified, as the caller's thread comes for the
// events by itself.
void Collector::Post(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

void Collector::Drain(CollectorSink& sink) {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The events are swapped out so that the sink runs without the lock and may itself call
    // QueueWrite or Totals.
    events.swap(events_);
  }
  for (Event& e : events) {
    // Tested first, because the event of a refused line has no device to look at.
    if (e.refusedLine) {
      sink.LineRefused(*e.refusedLine);
    } else if (e.device->index < 0) {
      continue;
    } else if (e.written) {
      // The index is filled in now and not when the event was posted, since a reload in between
      // may have moved the device in the site.
      e.written->device = e.device->index;
      sink.Written(e.device->site, *e.written);
    } else if (e.polled) {
      e.group.device = e.device->index;
      sink.Polled(e.device->site, e.group);
    } else {
      e.change.device = e.device->index;
      sink.StateChanged(e.device->site, e.change);
    }
  }
}

// Puts a write in the device's queue and returns at once, with a reason if it was refused. An
// empty result means accepted; how the write went comes later through Drain.
std::optional<std::string> Collector::QueueWrite(int device, const std::string& name,
                                                 const std::string& payload) {
  std::optional<std::string> refusal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device < 0 || static_cast<size_t>(device) >= devices_.size() ||
        !devices_[static_cast<size_t>(device)]->writes)
      return "write requests are not taken";
    Device& d = *devices_[static_cast<size_t>(device)];
    if (auto refused = d.writes->Take(name, payload, parts_.clock.MonotonicMs()))
      refusal = refused->reason;
    // This is what the sleeping worker compares; the notify alone would only make it test again
    // and go back to sleep.
    ++d.writesAsked;
  }
  wake_.notify_all();
  return refusal;
}

// A copy taken under the lock, in the order of the site's devices, so entry i belongs to device i
// of Site().
std::vector<DeviceTotals> Collector::Totals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceTotals> totals;
  for (const auto& d : devices_) totals.push_back(d->totals);
  return totals;
}

}  // namespace quorvant
