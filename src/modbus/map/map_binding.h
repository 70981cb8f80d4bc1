// The register maps bound to the connections: the points read from a map
// file, the planner's limits, the splits the reads have learned of the holes
// in the device's map, and the points whose last read failed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "modbus/link/connections.h"
#include "modbus/map/map_plan.h"
#include "modbus/map/map_point.h"
#include "modbus/wire/poll_reply.h"

namespace quorvant {

struct MapBinding {
  std::string path;  // the file as it was opened
  std::vector<MapPoint> points;
  PlanLimits limits;  // gap and most registers a request, saved with the binding
  // Learned from exception 2; forgotten when the limits change, the map is
  // bound again, or a while after (kSplitLifetimeMs).
  MapSplits splits;
  // One entry a point: why its last read failed (what came instead), so it
  // shows no value; empty once a read brings it or it is set by name.
  std::vector<std::optional<PollReply>> unread;
  // The file named in the settings could not be loaded at start: the binding
  // is kept (and saved again) without points, with why it was not loaded.
  bool loaded = true;
  std::string notLoaded;

  // The reply that left point `i` without a value, or nothing.
  const PollReply* Unread(int i) const {
    return static_cast<size_t>(i) < unread.size() && unread[i] ? &*unread[i] : nullptr;
  }
};

// The map part: the binding of each connection, if any.
struct MapBindings : std::array<std::optional<MapBinding>, kTableSize> {};

}  // namespace quorvant
