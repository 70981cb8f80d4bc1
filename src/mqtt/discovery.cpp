// The config messages of discovery, one a point, as JSON built by hand: the
// texts come from map files and devices, so each is quoted.
#include "mqtt/discovery.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "mqtt/mqtt_text.h"

namespace quorvant {

namespace {

// Counted before the blanks are trimmed, so leading blanks use up part of it.
constexpr size_t kMaxIdentification = 64;

// The shortest text that reads back as the same double; JSON has no
// infinity, so a bound past the double range is the largest finite one.
std::string JsonNumber(double value) {
  // to_chars would write "nan", which is not JSON.
  if (std::isnan(value)) value = 0;
  constexpr double kTop = std::numeric_limits<double>::max();
  if (value > kTop) value = kTop;
  if (value < -kTop) value = -kTop;
  // The shortest form of a double needs at most 24 characters, so the buffer holds every value.
  char buf[32];
  const auto done = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, done.ptr);
}

// Builds one JSON object key by key.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value) {
    return Raw(key, JsonQuoted(value));
  }
  // Leaves the key out altogether when the value is empty, so optional fields need no test at the
  // call.
  JsonObject& TextIf(std::string_view key, std::string_view value) {
    return value.empty() ? *this : Text(key, value);
  }
  JsonObject& Number(std::string_view key, double value) { return Raw(key, JsonNumber(value)); }
  // The other adders end here. `json` goes in as it is and must already be valid JSON; only the
  // key is quoted. An empty out_ marks the first key, which opens the brace instead of adding a
  // comma.
  JsonObject& Raw(std::string_view key, std::string_view json) {
    out_ += out_.empty() ? "{" : ",";
    out_ += JsonQuoted(key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  // Closes a copy, so out_ itself never holds the final brace.
  std::string Done() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

// What turns the message on the state topic into the point's value.
std::string ValueTemplate(DiscoveryForm form, const std::string& name) {
  switch (form) {
    case DiscoveryForm::kJson:
      return "{{ value_json.value }}";
    case DiscoveryForm::kPollJson:
      return "{{ value_json['values']['" + name + "'] }}";
    // For "m,t=1 flow=3.5 99" the second word is "flow=3.5", and the part after its first "=" is
    // "3.5".
    case DiscoveryForm::kLine:
      // MEASUREMENT,TAGS NAME=VALUE TIME: the value between "=" and the time.
      return "{{ value.split(' ')[1].split('=', 1)[1] }}";
    case DiscoveryForm::kText:
      break;
  }
  // Empty for plain text: TextIf then leaves the key out and the payload is itself the value.
  return {};
}

std::string DeviceBlock(const DiscoveryDevice& d) {
  return JsonObject()
      .Raw("identifiers", "[" + JsonQuoted(d.node) + "]")
      .Text("name", d.name)
      .TextIf("manufacturer", d.manufacturer)
      .TextIf("model", d.model)
      .TextIf("sw_version", d.swVersion)
      .Done();
}

// What concerns writing follows from `component`; p.writable is not read here, so the caller must
// settle it before choosing the component.
std::string ConfigOf(const DiscoveryDevice& device, const DiscoveryPoint& p,
                     DiscoveryComponent component, const std::string& object,
                     const DiscoveryTopics& topics, int qos) {
  JsonObject o;
  o.Text("name", p.name).Text("unique_id", device.node + "_" + object);
  // Built from the point's own name, not from `object`: names that share an id still keep their
  // own state topics. With kPollJson all points share the base topic and the value template picks
  // out theirs.
  o.Text("state_topic", topics.form == DiscoveryForm::kPollJson ? topics.base
                                                                 : topics.base + "/" + p.name);
  o.TextIf("value_template", ValueTemplate(topics.form, p.name));
  if (component == DiscoveryComponent::kNumber || component == DiscoveryComponent::kSwitch)
    o.Text("command_topic", topics.base + "/" + p.name + "/set");
  // For a binary sensor these are the states it reads; for a switch they are what the hub sends as
  // a command, and the states follow in state_on and state_off.
  if (p.bit) o.Text("payload_on", "1").Text("payload_off", "0");
  if (component == DiscoveryComponent::kSwitch) o.Text("state_on", "1").Text("state_off", "0");
  if (component == DiscoveryComponent::kNumber)
    o.Number("min", p.min).Number("max", p.max).Number("step", p.step).Text("mode", "box");
  if (!p.bit) o.TextIf("unit_of_measurement", p.unit);
  // Text gets no state class, as it cannot be measured.
  if (component == DiscoveryComponent::kSensor && p.number) o.Text("state_class", "measurement");
  // Unavailable when the device stops answering or the program is gone.
  o.Raw("availability", "[" + JsonObject().Text("topic", topics.availability).Done() + "," +
                            JsonObject().Text("topic", topics.status).Done() + "]");
  // With "all" both topics must say "online"; "offline" on either one is enough to make the point
  // unavailable.
  o.Text("availability_mode", "all")
      .Text("payload_available", "online")
      .Text("payload_not_available", "offline");
  o.Raw("qos", std::to_string(qos));
  o.Raw("device", DeviceBlock(device));
  return o.Done();
}

}  // namespace

DiscoveryComponent ComponentOf(const DiscoveryPoint& p) {
  // Tested before `number`, so a point with both flags set counts as a bit.
  if (p.bit) return p.writable ? DiscoveryComponent::kSwitch : DiscoveryComponent::kBinarySensor;
  if (p.number && p.writable) return DiscoveryComponent::kNumber;
  return DiscoveryComponent::kSensor;
}

std::string_view ComponentWord(DiscoveryComponent component) {
  switch (component) {
    case DiscoveryComponent::kBinarySensor: return "binary_sensor";
    case DiscoveryComponent::kNumber: return "number";
    case DiscoveryComponent::kSwitch: return "switch";
    case DiscoveryComponent::kSensor: break;
  }
  return "sensor";
}

// Works on bytes, so the length stays the same and a two-byte UTF-8 character becomes "__".
// Different names can give the same id; DiscoveryMessages tells them apart.
std::string DiscoveryId(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!kept) c = '_';
  }
  return out;
}

std::vector<MqttMessage> DiscoveryMessages(const DiscoveryDevice& device,
                                           std::span<const DiscoveryPoint> points,
                                           const DiscoveryTopics& topics, int qos) {
  std::vector<MqttMessage> out;
  std::set<std::string> taken;  // the object ids given
  for (const DiscoveryPoint& p : points) {
    // A copy, so that `writable` can be cleared before ComponentOf sees it: without commands a
    // writable number becomes a plain sensor and a writable bit a binary sensor.
    DiscoveryPoint point = p;
    if (!topics.commands) point.writable = false;
    const DiscoveryComponent component = ComponentOf(point);
    const std::string id = DiscoveryId(p.name);
    std::string object = id;
    // insert reports false while the id is taken. Each try starts from `id` again, giving a_b_2
    // and a_b_3 rather than a_b_2_3. The ids depend on the order of the points, so reordering
    // points that clash swaps their topics and unique ids.
    for (int n = 2; !taken.insert(object).second; ++n) object = id + "_" + std::to_string(n);
    out.push_back({std::string(kDiscoveryPrefix) + "/" + std::string(ComponentWord(component)) +
                       "/" + device.node + "/" + object + "/config",
                   ConfigOf(device, point, component, object, topics, qos), qos, true});
  }
  return out;
}

std::string IdentificationText(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (out.size() == kMaxIdentification) break;
    const auto u = static_cast<unsigned char>(c);
    // Each byte read adds one byte, so a NUL or a line break shows as "?" instead of vanishing.
    out += u >= 0x20 && u < 0x7F ? c : '?';
  }
  const size_t first = out.find_first_not_of(' ');
  // Nothing but blanks, or nothing at all: the empty result makes DeviceBlock leave the field out.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace quorvant
