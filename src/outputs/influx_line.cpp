// The line protocol of the points.
#include "outputs/influx_line.h"

#include <cmath>

#include "outputs/metrics.h"

namespace quorvant {

namespace {

// Line ends are handled before `special` is looked at, so they come out as two characters whatever
// the caller escapes. This keeps a reading on one line.
void Escaped(std::string& out, std::string_view text, std::string_view special) {
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

}  // namespace

std::string InfluxName(std::string_view text, bool measurement) {
  std::string out;
  Escaped(out, text, measurement ? ", " : ",= ");
  return out;
}

std::string InfluxString(std::string_view text) {
  std::string out = "\"";
  Escaped(out, text, "\"\\");
  return out + "\"";
}

// The fields are built first, because only they tell whether there is a line at all.
std::string InfluxLine(const DeviceReading& reading) {
  std::string fields;
  for (const PointReading& p : reading.points) {
    if (!p.Read()) continue;
    if (!fields.empty()) fields += ',';
    fields += InfluxName(p.name) + '=';
    // A NaN or an infinity is no field value the protocol takes: as text.
    if (p.number && std::isfinite(*p.number))
      fields += SampleValue(*p.number);
    else
      fields += InfluxString(p.text);
  }
  if (fields.empty()) return {};
  std::string line = InfluxName(reading.device, true);
  // A tag with an empty key or value is left out, as the protocol has no form for it.
  for (const auto& [key, value] : reading.tags)
    if (!key.empty() && !value.empty()) line += ',' + InfluxName(key) + '=' + InfluxName(value);
  return line + ' ' + fields + ' ' + std::to_string(UnixNs(reading.at));
}

}  // namespace quorvant
