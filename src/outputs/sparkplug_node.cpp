// The edge node's messages: births, data, deaths and the will, the host's
// state and commands read back.
#include "outputs/sparkplug_node.h"

#include <cmath>
#include <limits>

#include "shell/clock.h"

namespace quorvant {

namespace {

constexpr const char* kNamespace = "spBv1.0";
constexpr const char* kBdSeq = "bdSeq";

SpbMetric Named(std::string name, SpbType type, SpbValue value) {
  SpbMetric m;
  m.name = std::move(name);
  m.type = type;
  m.value = std::move(value);
  return m;
}

uint64_t ReadAtMs(const DeviceReading& r) {
  return static_cast<uint64_t>(UnixNs(r.at) / 1'000'000);
}

// The bounds of a whole-number type.
bool Fits(SpbType t, long double v) {
  switch (t) {
    case SpbType::kInt8: return v >= -128 && v <= 127;
    case SpbType::kInt16: return v >= -32768 && v <= 32767;
    case SpbType::kInt32: return v >= -2147483648.0L && v <= 2147483647.0L;
    // The upper bound is 2^63 with a strict <, because where long double is no wider than double
    // the largest int64 would round up to 2^63 and <= would let that through. kUInt64 does the
    // same with 2^64.
    case SpbType::kInt64: return v >= -9223372036854775808.0L && v < 9223372036854775808.0L;
    case SpbType::kUInt8: return v >= 0 && v <= 255;
    case SpbType::kUInt16: return v >= 0 && v <= 65535;
    case SpbType::kUInt32: return v >= 0 && v <= 4294967295.0L;
    case SpbType::kUInt64: return v >= 0 && v < 18446744073709551616.0L;
    // Types that are not whole numbers have no bounds here.
    default: return false;
  }
}

bool IsSigned(SpbType t) {
  return t == SpbType::kInt8 || t == SpbType::kInt16 || t == SpbType::kInt32 ||
         t == SpbType::kInt64;
}

}  // namespace

// Takes the plain words or a JSON object with an "online" key. It does not parse the JSON but
// looks for the quoted key, a colon and then true or false, with blanks allowed between. Anything
// else gives no value, which Message reports as a refusal.
std::optional<bool> HostStateOnline(std::string_view payload) {
  if (payload == "ONLINE") return true;
  if (payload == "OFFLINE") return false;
  const size_t key = payload.find("\"online\"");
  if (key == std::string_view::npos) return std::nullopt;
  // 8 is the length of "online" with its two quotes, so the search goes on just behind the key.
  size_t at = payload.find_first_not_of(" \t\r\n", key + 8);
  if (at == std::string_view::npos || payload[at] != ':') return std::nullopt;
  at = payload.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  if (payload.substr(at, 4) == "true") return true;
  if (payload.substr(at, 5) == "false") return false;
  return std::nullopt;
}

// Without a host id there is no state to wait for, so the host counts as online from the start.
// The test reads s_ and not settings, which has been moved from by then.
SparkplugNode::SparkplugNode(SpbNodeSettings settings, Send send, Now now)
    : s_(std::move(settings)), send_(std::move(send)), now_(std::move(now)),
      hostOnline_(s_.hostId.empty()) {}

// A device's position in devices_ goes into its metric aliases and into the kept history, so it
// must not change once messages have gone out.
void SparkplugNode::AddDevice(const std::string& device, std::vector<SpbPointDef> points) {
  Device& d = devices_.emplace_back();
  d.name = device;
  // Sized before points is moved away, since its size would no longer hold afterwards; the three
  // lists share one index.
  d.last.resize(points.size());
  d.lastAt.resize(points.size());
  d.points = std::move(points);
}

// Gives namespace/group/type/node, with /device added when a device is named.
std::string SparkplugNode::Topic(const char* type, const std::string& device) const {
  std::string t = std::string(kNamespace) + "/" + s_.group + "/" + type + "/" + s_.node;
  if (!device.empty()) t += "/" + device;
  return t;
}

// The + stands for one topic level, so a single filter covers the commands to all devices of this
// node.
std::vector<std::string> SparkplugNode::Filters() const {
  std::vector<std::string> f{Topic("NCMD"), Topic("DCMD") + "/+"};
  if (!s_.hostId.empty()) f.push_back(std::string(kNamespace) + "/STATE/" + s_.hostId);
  return f;
}

// Each call takes a new bdSeq, 255 being followed by 0, and keeps it in bdSeq_ for Birth to send.
// Call it once per connection, before Online: a host pairs a death with its birth by this number,
// so a call in between would make the two differ.
MqttMessage SparkplugNode::Will() {
  bdSeq_ = nextBdSeq_;
  nextBdSeq_ = (nextBdSeq_ + 1) % 256;
  SpbPayload p;
  p.timestamp = now_();
  p.metrics.push_back(Named(kBdSeq, SpbType::kInt64, static_cast<int64_t>(bdSeq_)));
  return {Topic("NDEATH"), EncodeSpbPayload(p), 1, false};
}

// Births, data and deaths share this one counter. Birth sets it to 0 for the NBIRTH, so the next
// message has 1, and 255 is followed by 0. Take a number only for a message that is then
// published, or the host sees a gap.
uint64_t SparkplugNode::NextSeq() {
  seq_ = (seq_ + 1) % 256;
  return seq_;
}

void SparkplugNode::Publish(const std::string& topic, SpbPayload payload, int qos) {
  if (!payload.timestamp) payload.timestamp = now_();
  send_({topic, EncodeSpbPayload(payload), qos, false});
}

// Starts a connection with nothing born. With a host id set, the birth comes later, from Message,
// when the host's state arrives.
void SparkplugNode::Online() {
  connected_ = true;
  nodeBorn_ = false;
  // The host's state comes again on the subscription (it is retained): no
  // birth before it says online.
  hostOnline_ = s_.hostId.empty();
  if (Publishing()) Birth();
}

void SparkplugNode::Offline() {
  connected_ = false;
  nodeBorn_ = false;
}

// The order is fixed: the NBIRTH with seq 0, then a DBIRTH for each device that is alive, then the
// kept history. History metrics carry aliases without names, so the births that define those
// aliases must go first.
void SparkplugNode::Birth() {
  seq_ = 0;
  SpbPayload p;
  p.seq = 0;
  p.metrics.push_back(Named(kBdSeq, SpbType::kInt64, static_cast<int64_t>(bdSeq_)));
  p.metrics.push_back(Named(kRebirth, SpbType::kBoolean, false));
  Publish(Topic("NBIRTH"), std::move(p));
  nodeBorn_ = true;
  for (Device& d : devices_) {
    // Cleared for dead devices too, so that one which answers later gets a DBIRTH before its data.
    d.born = false;
    if (d.alive) DeviceBirth(d);
  }
  Flush();
}

// A birth (full) gives the name, unit and range along with the alias; data messages give the alias
// alone to stay small. d must be an element of devices_, since its index is worked out from its
// address.
SpbMetric SparkplugNode::MetricOf(const Device& d, size_t k, bool full) const {
  const SpbPointDef& def = d.points[k];
  SpbMetric m;
  const size_t index = static_cast<size_t>(&d - devices_.data());
  // The alias is unique within the node while a device has at most 100,000 points: device index 1
  // with k = 2 gives 100003. Message reverses the same formula, so the two must change together.
  m.alias = index * 100'000 + k + 1;
  m.type = def.type;
  m.value = d.last[k];
  // A zero lastAt means that no value has been taken yet, so no time is claimed for it.
  if (d.lastAt[k] != 0) m.timestamp = d.lastAt[k];
  if (full) {
    m.name = def.name;
    if (!def.unit.empty()) m.engUnit = def.unit;
    m.engLow = def.low;
    m.engHigh = def.high;
  }
  return m;
}

// Lists every point, including those without a value so far, because later data refers to them by
// alias.
void SparkplugNode::DeviceBirth(Device& d) {
  SpbPayload p;
  p.seq = NextSeq();
  for (size_t k = 0; k < d.points.size(); ++k) p.metrics.push_back(MetricOf(d, k, true));
  Publish(Topic("DBIRTH", d.name), std::move(p));
  d.born = true;
}

// What was kept while nothing was published, as historical data of the
// devices born now.
void SparkplugNode::Flush() {
  while (!kept_.empty() && Publishing()) {
    Stored s = std::move(kept_.front());
    kept_.pop_front();
    // The count must come off before the metrics are moved out below, or it would no longer match
    // what kept_ holds.
    keptMetrics_ -= s.metrics.size();
    Device& d = devices_[s.device];
    if (!d.born) continue;  // dead again: the host has no metrics of it
    SpbPayload p;
    // Taken after the born test, so a skipped record uses up no sequence number.
    p.seq = NextSeq();
    for (SpbMetric& m : s.metrics) m.historical = true;
    p.metrics = std::move(s.metrics);
    Publish(Topic("DDATA", d.name), std::move(p));
  }
}

// The pointer leads into devices_, and callers subtract devices_.data() from it to get the index.
SparkplugNode::Device* SparkplugNode::Find(const std::string& name) {
  for (Device& d : devices_)
    if (d.name == name) return &d;
  return nullptr;
}

// Turns a reading into the point's declared type, or gives nothing when it failed or when a
// non-string point has no finite number. Whole-number types are rounded, halves away from zero, so
// 3.6 becomes 4.
std::optional<SpbValue> SparkplugNode::ValueOf(const SpbPointDef& def,
                                               const PointReading& p) const {
  if (!p.Read()) return std::nullopt;
  if (def.type == SpbType::kString) return SpbValue(p.text);
  if (!p.number || !std::isfinite(*p.number)) return std::nullopt;
  const double n = *p.number;
  if (def.type == SpbType::kBoolean) return SpbValue(n != 0);
  if (def.type == SpbType::kFloat || def.type == SpbType::kDouble) return SpbValue(n);
  const long double whole = std::round(static_cast<long double>(n));
  // The range is tested before the casts below, because casting a floating value outside the
  // target's range is undefined.
  if (!Fits(def.type, whole)) return SpbValue(n);
  if (IsSigned(def.type)) return SpbValue(static_cast<int64_t>(whole));
  return SpbValue(static_cast<uint64_t>(whole));
}

// Updates the last values, then does one of three things: announces a device that is born or dies,
// sends the changed points, or keeps them as history. A reading from a device that was not added
// is ignored.
void SparkplugNode::Take(const DeviceReading& reading) {
  Device* d = Find(reading.device);
  if (d == nullptr) return;
  const uint64_t at = ReadAtMs(reading);
  std::vector<SpbMetric> changed;
  bool any = false;
  for (const PointReading& p : reading.points) {
    for (size_t k = 0; k < d->points.size(); ++k) {
      if (d->points[k].name != p.name) continue;
      std::optional<SpbValue> v = ValueOf(d->points[k], p);
      // A point without a usable value keeps its last one and does not count as an answer.
      if (!v) break;
      any = true;
      // read is still false throughout the first good reading, so all values in it count as
      // changed. That is why it is set after this loop.
      const bool differs = !d->read || d->last[k] != *v;
      d->last[k] = std::move(*v);
      if (differs) {
        // Set before MetricOf, which copies the value and time from the device. An unchanged value
        // keeps the time at which it last changed.
        d->lastAt[k] = at;
        changed.push_back(MetricOf(*d, k, false));
      }
      break;
    }
  }
  if (!any) {
    // A device that answers nothing for a while is dead until it answers.
    if (++d->failedPolls >= s_.degradeAfter && d->alive) {
      d->alive = false;
      // A device the host was never told of needs no death message.
      if (Publishing() && d->born) {
        SpbPayload p;
        p.seq = NextSeq();
        Publish(Topic("DDEATH", d->name), std::move(p));
      }
      d->born = false;
    }
    return;
  }
  d->failedPolls = 0;
  // Noted before alive is set below, to tell a device coming back from one that was there all
  // along.
  const bool first = !d->alive;
  d->read = true;
  d->alive = true;
  if (Publishing() && nodeBorn_) {
    if (first || !d->born) {
      // The birth carries all last values, including the ones just changed, so no DDATA follows
      // it.
      DeviceBirth(*d);
    } else if (!changed.empty()) {
      SpbPayload p;
      p.seq = NextSeq();
      p.metrics = std::move(changed);
      Publish(Topic("DDATA", d->name), std::move(p));
    }
    return;
  }
  // Nothing may go out: kept as history, the oldest dropped past the bound.
  if (changed.empty()) return;
  // Counted before changed is moved into the record. The bound is on metrics and not on records,
  // and whole records go from the front: with a bound of 10 and three records of 4, the total of
  // 12 loses the first and ends at 8.
  keptMetrics_ += changed.size();
  kept_.push_back({static_cast<size_t>(d - devices_.data()), std::move(changed)});
  while (keptMetrics_ > kMaxHistory && !kept_.empty()) {
    keptMetrics_ -= kept_.front().metrics.size();
    dropped_ += static_cast<int64_t>(kept_.front().metrics.size());
    kept_.pop_front();
  }
}

size_t SparkplugNode::Kept() const { return keptMetrics_; }

// Takes a value written to the device as its new last value, through the same conversion as a
// reading. It is sent even when equal to the old one, and the next poll that reads it back finds
// no change.
void SparkplugNode::Written(const std::string& device, const std::string& point,
                            const std::string& text) {
  Device* d = Find(device);
  if (d == nullptr) return;
  PointReading p;
  p.name = point;
  p.text = text;
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  // The number counts only when strtod used the whole text: "12x" leaves it unset, so a numeric
  // point ignores the write while a string point takes the text.
  if (end != text.c_str() && *end == '\0') p.number = n;
  for (size_t k = 0; k < d->points.size(); ++k) {
    if (d->points[k].name != point) continue;
    std::optional<SpbValue> v = ValueOf(d->points[k], p);
    if (!v) return;
    d->last[k] = std::move(*v);
    d->lastAt[k] = now_();
    // When nothing can go out, the value stays in last and reaches the host with the next birth;
    // it is not added to the history.
    if (Publishing() && d->born) {
      SpbPayload out;
      out.seq = NextSeq();
      out.metrics.push_back(MetricOf(*d, k, false));
      Publish(Topic("DDATA", d->name), std::move(out));
    }
    return;
  }
}

// Sorts a message by topic into host state, node command or device command. Nothing is written to
// a device here: the wanted writes are returned and last stays as it is until Written or Take sets
// it. What cannot be done goes into refusals, one text each.
std::vector<SpbWrite> SparkplugNode::Message(const MqttMessage& message,
                                             std::vector<std::string>& refusals) {
  std::vector<SpbWrite> writes;
  if (!s_.hostId.empty() && message.topic == std::string(kNamespace) + "/STATE/" + s_.hostId) {
    const std::optional<bool> online = HostStateOnline(message.payload);
    if (!online) {
      refusals.push_back("STATE/" + s_.hostId + ": not a state");
      return writes;
    }
    const bool was = hostOnline_;
    hostOnline_ = *online;
    // Only a change from offline to online causes births, so a repeated ONLINE does nothing. Going
    // offline clears nodeBorn_, which makes Take keep changes until the next birth.
    if (!was && hostOnline_ && connected_) Birth();
    if (!hostOnline_) nodeBorn_ = false;
    return writes;
  }
  // dcmd ends in a slash, so what follows it in the topic is the device name.
  const std::string ncmd = Topic("NCMD"), dcmd = Topic("DCMD") + "/";
  const bool node = message.topic == ncmd;
  const bool device = message.topic.compare(0, dcmd.size(), dcmd) == 0;
  if (!node && !device) return writes;
  std::string why;
  const std::optional<SpbPayload> p = DecodeSpbPayload(message.payload, &why);
  const std::string target = node ? s_.node : message.topic.substr(dcmd.size());
  if (!p) {
    refusals.push_back(target + ": " + why);
    return writes;
  }
  if (node) {
    for (const SpbMetric& m : p->metrics) {
      const bool* on = std::get_if<bool>(&m.value);
      // The one node command taken is a rebirth with the boolean true; false or another type is
      // refused like an unknown name.
      if (m.name == kRebirth && on && *on) {
        if (Publishing()) Birth();
      } else {
        refusals.push_back(target + "/" + (m.name.empty() ? "?" : m.name) + ": not a node command");
      }
    }
    return writes;
  }
  Device* d = Find(target);
  if (d == nullptr) {
    refusals.push_back(target + ": no such device");
    return writes;
  }
  const size_t index = static_cast<size_t>(d - devices_.data());
  for (const SpbMetric& m : p->metrics) {
    std::optional<size_t> k;
    // A name decides when there is one, and the alias is used only without it. For device index 1,
    // alias 100003 matches i = 2; an alias of another device matches nothing.
    for (size_t i = 0; i < d->points.size() && !k; ++i)
      if ((!m.name.empty() && m.name == d->points[i].name) ||
          (m.name.empty() && m.alias && *m.alias == index * 100'000 + i + 1))
        k = i;
    const std::string label =
        target + "/" + (m.name.empty() ? "alias " + std::to_string(m.alias.value_or(0)) : m.name);
    if (!k) {
      refusals.push_back(label + ": no such metric");
      // A refused metric does not stop the others in the same message.
      continue;
    }
    std::optional<std::string> text;
    // A string goes on unchanged; the other kinds are turned into text, since a write carries its
    // value as text.
    if (const auto* s = std::get_if<std::string>(&m.value))
      text = *s;
    else
      text = SpbValueText(m.value);
    if (!text) {
      refusals.push_back(label + ": no value");
      continue;
    }
    writes.push_back({d->name, d->points[*k].name, *text});
  }
  return writes;
}

}  // namespace quorvant
