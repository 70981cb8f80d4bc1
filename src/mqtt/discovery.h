// Discovery for a home automation hub that finds devices on the broker: one
// retained config message a point under
// homeassistant/COMPONENT/NODE/OBJECT/config, naming its state topic, its
// command topic when it is written from the broker, its unit, the device it
// belongs to and the topics that say whether it is there. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/broker.h"

namespace quorvant {

inline constexpr std::string_view kDiscoveryPrefix = "homeassistant";

struct DiscoveryPoint {
  std::string name;  // its topic level under the device's base
  std::string unit{};  // empty: none
  bool bit = false;     // a coil, a discrete input or a bit of a register
  bool number = false;  // holds a number; neither: text
  bool writable = false;
  // A writable number's range in engineering units, and its step.
  double min = 0, max = 0, step = 1;
};

// sensor, binary_sensor, number (a writable number) or switch (a writable bit);
// text is a sensor, written or not.
enum class DiscoveryComponent { kSensor, kBinarySensor, kNumber, kSwitch };
DiscoveryComponent ComponentOf(const DiscoveryPoint& point);
std::string_view ComponentWord(DiscoveryComponent component);

struct DiscoveryDevice {
  std::string node;  // the device's part of every topic and unique id
  std::string name;  // shown
  // From its identification; empty where it did not say.
  std::string manufacturer, model, swVersion;
};

// How the state of a point reaches its subscribers.
enum class DiscoveryForm {
  kText,      // PREFIX/CON/NAME, the value alone
  kJson,      // PREFIX/CON/NAME, {"value":...,"unit":...,"time":...}
  kLine,      // PREFIX/CON/NAME, a line of the line protocol
  kPollJson,  // PREFIX/CON, one JSON message a poll, the values under "values"
};

struct DiscoveryTopics {
  std::string base;          // PREFIX/CON
  std::string availability;  // the device's: PREFIX/CON/availability
  std::string status;        // the program's own: PREFIX/status
  DiscoveryForm form = DiscoveryForm::kText;
  bool commands = false;     // write requests are taken on NAME/set
};

// A topic level and id of [A-Za-z0-9_-]: every other byte becomes "_".
std::string DiscoveryId(std::string_view text);

// The config messages of the points, retained, with `qos`; an object id that
// two names share after DiscoveryId gets "_2", "_3", ... in order. A point is
// a number or switch only with `topics.commands`.
std::vector<MqttMessage> DiscoveryMessages(const DiscoveryDevice& device,
                                           std::span<const DiscoveryPoint> points,
                                           const DiscoveryTopics& topics, int qos);

// A device's identification as it may go into the config: printable ASCII
// only (anything else becomes "?"), at most 64 bytes, blanks trimmed.
std::string IdentificationText(std::string_view bytes);

}  // namespace quorvant
