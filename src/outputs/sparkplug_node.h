// The program as a Sparkplug B edge node: each polled connection is one of
// its devices. The node makes the messages (births with every metric, data
// with what changed, deaths, the will of each connect with its birth-death
// sequence number) and reads the host's: its state, a rebirth asked of the
// node, writes asked of a device. It sends through a function and is told
// of the connection, so a test drives it without a broker; it never prints.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/broker.h"
#include "outputs/reading.h"
#include "outputs/sparkplug_payload.h"

namespace quorvant {

// A point of a device as its metric: name, data type, unit and range (in
// engineering units) where known.
struct SpbPointDef {
  std::string name;
  SpbType type = SpbType::kDouble;
  std::string unit;
  std::optional<double> low, high;
};

struct SpbNodeSettings {
  std::string group, node;
  std::string hostId;    // empty: no primary host; publish whenever connected
  int degradeAfter = 3;  // polls in a row that read nothing before the device's death
};

// A write a host asked of a device point, as a write request's decimal text.
struct SpbWrite {
  std::string device, point, text;
};

class SparkplugNode {
 public:
  // Metrics kept while nothing may be published, sent as historical after;
  // the oldest are dropped past it.
  static constexpr size_t kMaxHistory = 100'000;
  static constexpr const char* kRebirth = "Node Control/Rebirth";

  using Send = std::function<void(MqttMessage)>;
  // Milliseconds since 1970, for the payloads' timestamps.
  using Now = std::function<uint64_t()>;
  SparkplugNode(SpbNodeSettings settings, Send send, Now now);

  // A device and its points, before it is first read.
  void AddDevice(const std::string& device, std::vector<SpbPointDef> points);

  // The will of the next connect: NDEATH with a new birth-death sequence
  // number, which the births of that connection carry too.
  MqttMessage Will();
  // The filters the node subscribes to: its commands, its devices', the
  // primary host's state.
  std::vector<std::string> Filters() const;

  // The connection came up (births, or a wait for the host first) or went.
  void Online();
  void Offline();
  // A message on the filters: the host's state, a rebirth, or device
  // writes, which come back for the caller to make. A command that cannot
  // be taken is said in `refusals` ("con0/setpoint: no such metric").
  std::vector<SpbWrite> Message(const MqttMessage& message, std::vector<std::string>& refusals);
  // One poll of a device: what changed goes out (or is kept while nothing
  // may be published); a run of polls that read nothing is its death, the
  // next one that reads something its birth again.
  void Take(const DeviceReading& reading);
  // A point's value read back after a write the host asked for.
  void Written(const std::string& device, const std::string& point, const std::string& text);

  bool Publishing() const { return connected_ && hostOnline_; }
  uint64_t BdSeq() const { return bdSeq_; }
  size_t Kept() const;
  int64_t Dropped() const { return dropped_; }

 private:
  struct Device {
    std::string name;
    std::vector<SpbPointDef> points;
    std::vector<SpbValue> last;           // monostate: never read
    std::vector<uint64_t> lastAt;         // its read time
    bool read = false;                    // a poll has read something of it
    bool alive = false;                   // born and not dead since
    bool born = false;                    // its DBIRTH went on this node birth
    int failedPolls = 0;
  };
  struct Stored {
    size_t device;
    std::vector<SpbMetric> metrics;
  };

  std::string Topic(const char* type, const std::string& device = {}) const;
  void Publish(const std::string& topic, SpbPayload payload, int qos = 0);
  uint64_t NextSeq();
  void Birth();
  void DeviceBirth(Device& d);
  SpbMetric MetricOf(const Device& d, size_t k, bool full) const;
  void Flush();
  Device* Find(const std::string& name);
  std::optional<SpbValue> ValueOf(const SpbPointDef& def, const PointReading& p) const;

  SpbNodeSettings s_;
  Send send_;
  Now now_;
  std::vector<Device> devices_;
  uint64_t bdSeq_ = 0;
  uint64_t nextBdSeq_ = 0;
  uint64_t seq_ = 0;
  bool connected_ = false;
  bool hostOnline_ = true;
  bool nodeBorn_ = false;
  std::deque<Stored> kept_;
  size_t keptMetrics_ = 0;
  int64_t dropped_ = 0;
};

// The host's state message: online or not; nothing when it is neither
// ({"online":true,...} or the older ONLINE / OFFLINE).
std::optional<bool> HostStateOnline(std::string_view payload);

}  // namespace quorvant
