// Readings as JSON lines.
#include "outputs/json_lines.h"

#include <vector>

#include "mqtt/mqtt_text.h"

namespace quorvant {

std::string JsonLine(const DeviceReading& reading) {
  std::vector<JsonEntry> entries;
  entries.reserve(reading.points.size());
  for (const PointReading& p : reading.points)
    entries.push_back({p.name, p.Read() ? p.text : p.failure, !p.Read()});
  // The broker's form, {"time":..,"values":..}, with the device first.
  return "{\"device\":" + JsonQuoted(reading.device) + "," +
         JsonPollMessage(Rfc3339Time(reading.at), entries).substr(1);
}

}  // namespace quorvant
