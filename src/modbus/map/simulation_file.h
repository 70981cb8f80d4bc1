// The `sim` column of a map file: a word and its values, read for the point
// of the row, and after the rows the points that `follow` names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/map/map_file.h"
#include "modbus/map/map_point.h"

namespace quorvant {

// The words of the column, in the order help lists them.
constexpr const char* kSimWords[] = {"const", "ramp",   "sine", "random", "walk",
                                     "counter", "toggle", "text", "follow", "exception"};

// Longest period, in seconds (a year), and shortest (a millisecond).
constexpr long double kMaxSimSeconds = 31'536'000;
constexpr long double kMinSimSeconds = 0.001L;

// What a bad entry breaks: the catalog's rule and the form allowed, as a
// map error gives them.
struct SimFault {
  MessageId rule{};
  std::string form;
};

// The simulation the field gives the point (kNone for an empty field), or
// nothing with `fault` set. A follow's point is found later (ResolveFollows).
std::optional<Simulation> ReadSimulation(std::string_view field, const MapPoint& point,
                                         SimFault& fault);

// Gives each follow its point: one of another name, of a kind it can take
// (a text point follows a text point; the others any point but a text one),
// and not one that leads back to it. `lines` are the points' lines in the
// file; each fault is an error of the sim column on the follower's line.
void ResolveFollows(std::vector<MapPoint>& points, const std::vector<int>& lines,
                    std::vector<MapError>& errors);

}  // namespace quorvant
