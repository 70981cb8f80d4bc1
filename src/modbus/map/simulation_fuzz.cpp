// Fuzz target: any bytes as the sim column of a point. Input: byte 0 picks
// the point (its table, type, order and scale, from kPoints), bytes 1-4 the
// moment in milliseconds (high byte first), byte 5 the read number, the rest
// the field. Checked: an entry the reader takes has what its kind needs
// (MIN below MAX and both values the point holds, a period within range, an
// exception 1-255, a text that fits); computed at the moment (and at its
// phase-shifted and much later moments) it stays within the point's cells,
// the value of a ramp, sine, random or walk within MIN..MAX (to the
// point's rounding), of a toggle 0 or 1, a const stored as the value; a
// follow is resolved by a map of two points, the followed one simulated too.
#include <stdlib.h>

#include <cmath>
#include <string>
#include <string_view>

#include "modbus/map/map_file.h"
#include "modbus/map/simulation.h"
#include "modbus/map/simulation_file.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// name,table,address,type,order,scale of the point under test ("p"); a
// second point "q" (a ramp) is there for it to follow.
constexpr const char* kPoints[] = {
    "p,hreg,10,u16,,",     "p,hreg,10,s16,,0.1",  "p,ireg,10,u32,cdab,", "p,hreg,10,s32,dcba,-2",
    "p,hreg,10,f32,,",     "p,hreg,10,f64,badc,", "p,hreg,10,u64,,",     "p,hreg,10,s64,,1000",
    "p,coil,10,,,",        "p,dinp,10,,,",        "p,hreg,10,bit7,,",    "p,hreg,10,text4,,",
    "p,hreg,10,text1,badc,", "p,hreg,9998,u16,,0.001",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  if (size < 6) return 0;
  const std::string point = kPoints[data[0] % std::size(kPoints)];
  const int64_t ms = int64_t{data[1]} << 24 | data[2] << 16 | data[3] << 8 | data[4];
  const uint64_t read = data[5];
  std::string field(reinterpret_cast<const char*>(data + 6), size - 6);
  // One field of one line: what the line reader would refuse is not tried.
  for (char& c : field)
    if (c == '\n' || c == '\r' || c == ',' || c == '"' || (c >= 0 && c < ' ' && c != '\t'))
      c = ' ';
  const MapFile f = ParseMapFile("name,table,address,type,order,scale,sim\n" + point + "," +
                                 field + "\nq,hreg,1,u16,,,ramp 0 100 7\n");
  if (!f.errors.empty()) {
    Check(f.points.empty());
    // The sim column's own, or the line's (longer than a line may be).
    for (const MapError& e : f.errors)
      Check(e.line == 2 && (e.column == "sim" || e.column.empty()));
    return 0;
  }
  Check(f.points.size() == 2);
  const MapPoint& p = f.points[0];
  const Simulation& sim = p.sim;
  switch (sim.kind) {
    case SimKind::kRamp:
    case SimKind::kSine:
    case SimKind::kRandom:
    case SimKind::kWalk:
      Check(sim.a < sim.b);
      break;
    case SimKind::kException:
      Check(sim.exception >= 1);
      break;
    case SimKind::kFollow:
      Check(sim.follow == 1);
      break;
    case SimKind::kText:
      Check(p.kind == PointKind::kText && sim.text.size() <= 2 * static_cast<size_t>(p.size));
      break;
    default:
      break;
  }
  if (sim.kind == SimKind::kRamp || sim.kind == SimKind::kSine || sim.kind == SimKind::kToggle ||
      sim.kind == SimKind::kCounter)
    Check(sim.c >= kMinSimSeconds && sim.c <= kMaxSimSeconds);

  // What the point's type rounds a value x to, in the point's units.
  const bool integer = p.kind == PointKind::kNumber && p.layout.type != ValueType::kF32 &&
                       p.layout.type != ValueType::kF64;
  // (Beyond 2^64 a long double's own rounding adds its part.)
  auto slack = [&](long double x) {
    if (integer) return std::fabs(p.scale) / 2 + std::fabs(x) * 1e-17L + 1e-9L;
    return std::fabs(x) * (p.layout.type == ValueType::kF32 ? 1e-6L : 1e-14L) + 1e-30L;
  };
  if (sim.kind == SimKind::kConst && p.kind == PointKind::kNumber) {
    std::vector<uint16_t> own(static_cast<size_t>(p.Cells()));
    StoreSimValue(p, sim.a, own);
    Check(std::fabs(PointNumber(p, own) - sim.a) <= slack(sim.a));
  }

  std::vector<WalkState> walks(f.points.size());
  // The moment, a few seconds later, and past a walk's catch-up.
  const int64_t at = ms * 1000, later = at + 7'000'000, muchLater = at + 3'600'000'000'000;
  for (int64_t us : {at, later, muchLater}) {
    for (int64_t phase : {int64_t{0}, int64_t{247'000'000}}) {
      RegisterBuffer cells;
      const SimDevice device{phase, static_cast<uint64_t>(ms) * 31 + 7};
      SimulatePoint(f.points, 1, device, {us, read}, walks, cells);
      SimulatePoint(f.points, 0, device, {us, read}, walks, cells);
      const long double v = PointNumber(p, PointCells(cells, p));
      switch (sim.kind) {
        case SimKind::kRamp:
        case SimKind::kSine:
        case SimKind::kRandom:
        case SimKind::kWalk:
          // The sine's own rounding aside (a part in 1e15 of its swing).
          if (p.kind == PointKind::kNumber)
            Check(v >= sim.a - slack(sim.a) - 1e-15L * (sim.b - sim.a) &&
                  v <= sim.b + slack(sim.b) + 1e-15L * (sim.b - sim.a));
          break;
        case SimKind::kToggle:
          Check(v == 0 || v == 1);
          break;
        default:
          break;
      }
      // Nothing outside the point's cells (and the followed point's) moved.
      for (int a = 1; a <= kLastAddress; ++a) {
        const bool ours = p.table == kHreg && a >= p.address && a <= p.LastAddress();
        if (a != 1 && !ours) Check(cells.hreg[a] == 0);
      }
    }
  }
  return 0;
}
