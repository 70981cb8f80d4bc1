// The map file: a CSV list of points, one a row, under a header row that
// names its columns in any order. Comma or semicolon separated (decided from
// the header), "#" comment lines, fields in double quotes ("" is a quote
// inside them). A file with any bad row gives no points, only what is wrong:
// one error per bad row, naming the line, the column and what is allowed.
// Two points may not take a cell in common (bits of one register other than
// the same bit excepted) unless a comment line "# overlap ok" says they may.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modbus/map/map_point.h"
#include "shell/message_ids.h"

namespace quorvant {

constexpr size_t kMaxMapFileBytes = 1 << 20;
constexpr size_t kMaxMapLineLength = 1024;
constexpr int kMaxMapPoints = 2000;
constexpr size_t kMaxPointName = 32;
constexpr size_t kMaxPointText = 128;  // unit and description

// The columns a header may name, in the order a listing shows them.
constexpr const char* kMapColumns[] = {"name",     "table",    "address",     "type",
                                       "order",    "scale",    "offset",      "decimals",
                                       "unit",     "description", "access",   "sim",
                                       "deadband", "min_interval", "max_interval", "every"};
// min_interval and max_interval: milliseconds, at most a day.
constexpr int kMaxPointIntervalMs = 86'400'000;
constexpr int kMaxPointDecimals = 15;

struct MapError {
  int line = 0;        // counted from 1
  std::string column;  // a column's name, or its place ("11") past the header
  // What is allowed: the catalog text `rule` (0: none), then `form` (words or a
  // range, each preceded by a blank, as a parameter line lists them).
  MessageId rule{};
  std::string form;
};

struct MapFile {
  std::vector<MapPoint> points;  // empty when there is any error
  std::vector<MapError> errors;  // by line
  bool overlapAllowed = false;   // the file has a "# overlap ok" line
};

MapFile ParseMapFile(std::string_view bytes);

// Index of the point whose name matches without case, or -1.
int FindPoint(const std::vector<MapPoint>& points, std::string_view name);

}  // namespace quorvant
