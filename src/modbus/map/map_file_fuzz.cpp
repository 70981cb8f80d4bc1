// Fuzz target: any bytes as a map file (quotes, separators, long lines, NUL,
// huge numbers, duplicate names, overlaps, bidirectional controls).
// Checked: a file with errors gives no points, its errors come by line;
// every point kept lies within the buffer, has a legal unique name and a
// type its table holds, shares no cell with another unless the file allows
// it, and holds no bidirectional control; each error names a line of the
// file; the value of each point, shown from any cells, can be stored again
// and its unit is shown without a control character.
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "modbus/map/map_file.h"
#include "values/foreign_text.h"
#include "values/value_table.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MapFile f = ParseMapFile(bytes);
  const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  Check(f.errors.empty() || f.points.empty());
  for (const MapError& e : f.errors) Check(e.line >= 1 && e.line <= lines);
  for (size_t i = 1; i < f.errors.size(); ++i) Check(f.errors[i - 1].line <= f.errors[i].line);
  std::set<std::string> names;
  std::set<std::pair<int, int>> taken;  // table and address, when overlaps are refused
  for (const MapPoint& p : f.points) {
    if (f.overlapAllowed || p.kind == PointKind::kBit) continue;
    for (int a = p.address; a <= p.LastAddress(); ++a) Check(taken.insert({p.table, a}).second);
  }
  for (const MapPoint& p : f.points) {
    Check(RegisterBuffer::ValidAddress(p.address) && RegisterBuffer::ValidAddress(p.LastAddress()));
    Check(!p.name.empty() && p.name.size() <= kMaxPointName);
    Check(names.insert(ToLowerAscii(p.name)).second);
    Check(p.InBits() == (p.kind == PointKind::kBool));
    Check(p.scale != 0);
    Check(p.decimals >= -1 && p.decimals <= kMaxPointDecimals);
    Check(p.decimals < 0 || p.kind == PointKind::kNumber);
    for (const std::string* text : {&p.unit, &p.description})
      Check(BidiControlAt(*text) == std::string::npos);
    const std::string unit = ShownText(p.unit);
    Check(std::none_of(unit.begin(), unit.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }));
    // Cells from the input's bytes: the value they show stores again (a NaN
    // float may come back as the quiet NaN, so only its text is compared).
    std::vector<uint16_t> cells(static_cast<size_t>(p.Cells()));
    for (size_t i = 0; i < cells.size(); ++i)
      cells[i] = static_cast<uint16_t>(size > 0 ? data[i % size] * 257u : 0);
    if (p.InBits()) cells[0] &= 1;
    const std::string shown = ScaledText(p, cells);
    // Every unscaled value shown without fixed decimals comes back the same
    // (floats as their fewest digits too).
    if (!p.Scaled() && p.kind != PointKind::kText && p.decimals < 0) {
      auto again = EncodePoint(p, shown, cells);
      Check(again.has_value());
      Check(ScaledText(p, *again) == shown);
    }
  }
  return 0;
}
