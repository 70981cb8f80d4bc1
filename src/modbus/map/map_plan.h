// The requests that read a set of map points in as few exchanges as the gap
// rule allows: points of one table whose cells lie within `gap` unused cells
// of each other share a request, up to what one request may carry (125
// registers, 2000 bits). A point marked alone (its merged request met a hole
// in the device's map) always gets a request of its own.
#pragma once

#include <vector>

#include "modbus/map/map_point.h"

namespace quorvant {

constexpr int kDefaultMapGap = 16;
constexpr int kMaxMapGap = 125;
constexpr int kMaxRequestRegisters = 125;
constexpr int kMaxRequestBits = 2000;

struct PlannedRequest {
  int table = kHreg;
  int address = 1;
  int count = 1;
  std::vector<int> points;  // indexes into the map, by address
};

// `chosen`: indexes of the points to read (each once); `alone`: one flag a
// point of the map (shorter means not alone). Requests come table by table
// in the order dinp coil ireg hreg, each by address.
std::vector<PlannedRequest> PlanRequests(const std::vector<MapPoint>& points,
                                         const std::vector<int>& chosen, int gap,
                                         const std::vector<bool>& alone);

}  // namespace quorvant
