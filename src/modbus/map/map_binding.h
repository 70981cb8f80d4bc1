// The register maps bound to the connections: the points read from a map
// file, the gap of the planner, and which points a hole in the device's map
// has left to requests of their own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "modbus/link/connections.h"
#include "modbus/map/map_plan.h"
#include "modbus/map/map_point.h"

namespace quorvant {

struct MapBinding {
  std::string path;  // the file as it was opened
  std::vector<MapPoint> points;
  int gap = kDefaultMapGap;
  // One flag a point: its merged request got exception 2, so the point is
  // read alone from then on. Kept until the map is bound again.
  std::vector<bool> alone;
  // False when the file named in the settings could not be loaded at start:
  // the binding is kept (and saved again) but has no points.
  bool loaded = true;
};

// The map part: the binding of each connection, if any.
struct MapBindings : std::array<std::optional<MapBinding>, kTableSize> {};

}  // namespace quorvant
