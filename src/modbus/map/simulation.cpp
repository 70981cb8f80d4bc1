// The formulas of the simulations and the way from their values to a
// point's cells, without the text detour of the map commands (a simulated
// device computes every point of every read).
#include "modbus/map/simulation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "modbus/exchange/device_model.h"
#include "values/wide_values.h"

namespace quorvant {

namespace {

// Turns a simulation, a device and a moment into register cells. SimulatePoint drives it for one
// live point: it picks the formula, converts the result and stores the cells. SimValue works in
// engineering units, StoreSimValue removes scale and offset on the way into cells, and PointNumber
// applies them on the way out, so a point can follow one of another type. Counters have their own
// path because they wrap in raw units where other values are clamped. Only walks carry progress
// between reads, in WalkState.
constexpr long double kUsPerSecond = 1e6L;
// Keep the random draws of walks and of random points apart.
constexpr uint64_t kWalkSalt = 0x77616c6b, kRandomSalt = 0x72616e64;

bool IsFloat(ValueType t) { return t == ValueType::kF32 || t == ValueType::kF64; }
bool IsSigned(ValueType t) {
  return t == ValueType::kS16 || t == ValueType::kS32 || t == ValueType::kS64;
}
int Bits(ValueType t) { return 16 * RegisterCount(t); }

// u in [0, 1] for the point at draw `n` of the device.
long double Draw(uint64_t seed, int point, uint64_t n, uint64_t salt) {
  // Nothing is remembered between draws: the same seed, point, n and salt give the same number,
  // which lets a walk be replayed. The top 53 bits are divided by 2^53 - 1, so both 0 and 1 can
  // come out.
  const uint64_t bits = MixBits(seed ^ MixBits((uint64_t(uint32_t(point)) << 32) ^ salt) ^
                                MixBits(n));
  return static_cast<long double>(bits >> 11) / static_cast<long double>((uint64_t{1} << 53) - 1);
}

// (t - phase) / period in periods, t in us.
long double Periods(int64_t us, int64_t phaseUs, long double seconds) {
  // Negative until the device's phase has passed; the callers use floor, not truncation, so the
  // wave is already running then.
  return static_cast<long double>(us - phaseUs) / (seconds * kUsPerSecond);
}

long double Walk(const Simulation& sim, int point, uint64_t seed, int64_t step, WalkState* state) {
  const long double lo = sim.a, hi = sim.b;
  WalkState fresh;
  // Without a state the walk is replayed from its start on a local one, which gives the same value
  // at more cost.
  WalkState& w = state ? *state : fresh;
  // A new state, or one ahead of the step asked for, starts at the middle as step 0.
  if (w.step < 0 || w.step > step) w = {0, (lo + hi) / 2};
  // Bounds the loop below to kWalkCatchUpSteps turns, also for a first read that comes late. The
  // inverted salt keeps this draw apart from the one that moves the walk at the same step.
  if (step - w.step > kWalkCatchUpSteps)
    w = {step, lo + (hi - lo) * Draw(seed, point, static_cast<uint64_t>(step), ~kWalkSalt)};
  // Each move depends on the step number, not on the reads: two reads in one second show the same
  // value, and frequent or rare reads follow the same path while no gap exceeds the limit.
  while (w.step < step) {
    ++w.step;
    const long double u = Draw(seed, point, static_cast<uint64_t>(w.step), kWalkSalt);
    w.value = std::clamp(w.value + sim.c * (2 * u - 1), lo, hi);
  }
  return w.value;
}

// Cells of the two bit tables become 0 or 1. The point's whole range must lie inside its table,
// and `cells` must have room for p.Cells() entries.
void LoadCells(const RegisterBuffer& r, const MapPoint& p, std::span<uint16_t> cells) {
  for (int k = 0; k < p.Cells(); ++k) {
    const int a = p.address + k;
    switch (p.table) {
      case kDinp: cells[k] = r.dinp[a] != 0; break;
      case kCoil: cells[k] = r.coil[a] != 0; break;
      case kIreg: cells[k] = r.ireg[a]; break;
      default: cells[k] = r.hreg[a]; break;
    }
  }
}

using Cells = std::array<uint16_t, kMaxTextRegisters>;

// The value of point `i` as the device shows it now: a live one computed
// (a follow its point's), the others from the cells.
long double CurrentValue(const std::vector<MapPoint>& points, int i, const SimDevice& device,
                         SimMoment at, std::span<WalkState> walks, const RegisterBuffer& r,
                         size_t depth) {
  const MapPoint& p = points[static_cast<size_t>(i)];
  // The state belongs to the point, not to the reader, so a walk and its followers share one
  // progress and show one value.
  WalkState* walk = walks.empty() ? nullptr : &walks[static_cast<size_t>(i)];
  Cells cells{};
  std::span<uint16_t> own(cells.data(), static_cast<size_t>(p.Cells()));
  switch (p.sim.kind) {
    case SimKind::kFollow:
      // The map refuses cycles; the depth only guards against one anyway.
      if (depth > points.size() || p.sim.follow < 0) return 0;
      // The target is computed anew because its cells may date from an older read. It keeps its
      // own index, so a followed random point draws the same number as when it is read itself.
      return CurrentValue(points, p.sim.follow, device, at, walks, r, depth + 1);
    case SimKind::kCounter:
      // Going through cells gives a follower the wrapped count instead of one that grows without
      // limit.
      StoreCounter(p, at.us, own);
      return PointNumber(p, own);
    case SimKind::kRamp:
    case SimKind::kSine:
    case SimKind::kRandom:
    case SimKind::kWalk:
    case SimKind::kToggle:
      return SimValue(p.sim, i, device, at, walk);
    default:
      // These kinds have no formula that changes with time, so the cells are the truth, including
      // whatever a request has written there.
      LoadCells(r, p, own);
      return PointNumber(p, own);
  }
}

}  // namespace

long double SimValue(const Simulation& sim, int point, const SimDevice& device, SimMoment at,
                     WalkState* walk) {
  switch (sim.kind) {
    case SimKind::kConst:
      return sim.a;
    case SimKind::kRamp: {
      const long double x = Periods(at.us, device.phaseUs, sim.c);
      // The fraction also holds before the phase: ramp 0 100 10 with a phase of 3 s is at -0.2
      // periods at 1 s, floor gives -1, the fraction is 0.8 and the value 80.
      return sim.a + (sim.b - sim.a) * (x - std::floor(x));
    }
    case SimKind::kSine: {
      const long double x = Periods(at.us, device.phaseUs, sim.c);
      // Taking the fraction first keeps the angle within one turn, so precision doesn't fade as
      // the time grows.
      const long double turn = 2 * std::numbers::pi_v<long double> * (x - std::floor(x));
      return (sim.a + sim.b) / 2 + (sim.b - sim.a) / 2 * std::sin(turn);
    }
    case SimKind::kRandom:
      return sim.a + (sim.b - sim.a) * Draw(device.seed, point, at.read, kRandomSalt);
    case SimKind::kWalk:
      // The phase isn't used: walks on all devices move at the same full seconds and differ by
      // seed only.
      return Walk(sim, point, device.seed, at.us / 1'000'000, walk);
    case SimKind::kToggle: {
      const auto n = static_cast<int64_t>(std::floor(Periods(at.us, device.phaseUs, sim.c)));
      // Works for negative counts too: toggle 5 with a phase of 3 s is at -0.4 periods at 1 s,
      // floor gives -1, and -1 & 1 is 1.
      return static_cast<long double>(n & 1);
    }
    default:
      return 0;
  }
}

void StoreSimValue(const MapPoint& p, long double value, std::span<uint16_t> cells) {
  switch (p.kind) {
    case PointKind::kBool:
      cells[0] = value != 0;
      return;
    case PointKind::kBit: {
      const auto mask = static_cast<uint16_t>(1u << p.size);
      // The other 15 bits come from cells[0] as passed in, so the caller must have loaded the
      // register.
      cells[0] = static_cast<uint16_t>(value != 0 ? cells[0] | mask : cells[0] & ~mask);
      return;
    }
    case PointKind::kText:
      return;
    case PointKind::kNumber:
      break;
  }
  const ValueType type = p.layout.type;
  // The inverse of PointNumber, so the scale must not be 0: value 30 with offset 10 and scale 0.5
  // is stored as raw 40.
  long double raw = (value - p.offset) / p.scale;
  uint64_t pattern;
  if (type == ValueType::kF32) {
    pattern = std::bit_cast<uint32_t>(static_cast<float>(raw));
  } else if (type == ValueType::kF64) {
    pattern = std::bit_cast<uint64_t>(static_cast<double>(raw));
  } else {
    const int bits = Bits(type);
    const long double lo = IsSigned(type) ? -std::ldexp(1.0L, bits - 1) : 0;
    const long double hi = std::ldexp(1.0L, IsSigned(type) ? bits - 1 : bits) - 1;
    // Clamped before the casts below, since converting a value outside the integer's range is
    // undefined; NaN has no place in the range and becomes 0.
    raw = std::isnan(raw) ? 0 : std::clamp(std::nearbyint(raw), lo, hi);
    // A negative value goes through int64_t because converting it straight to an unsigned type is
    // undefined.
    pattern = raw < 0 ? static_cast<uint64_t>(static_cast<int64_t>(raw))
                      : static_cast<uint64_t>(raw);
  }
  PatternToCells(pattern, p.layout, cells);
}

void StoreCounter(const MapPoint& p, int64_t us, std::span<uint16_t> cells) {
  if (p.kind != PointKind::kNumber) return;
  const Simulation& sim = p.sim;
  // The phase is passed as 0, so a counter reads the same on every device at the same moment.
  const auto n = static_cast<int64_t>(std::floor(Periods(std::max<int64_t>(us, 0), 0, sim.c)));
  const long double rawStep = sim.a / p.scale;
  const ValueType type = p.layout.type;
  // StoreSimValue takes the offset off again, leaving n * rawStep as the raw value; a float
  // counter doesn't wrap.
  if (IsFloat(type)) return StoreSimValue(p, n * rawStep * p.scale + p.offset, cells);
  const int bits = Bits(type);
  uint64_t pattern;
  // The product is taken in unsigned arithmetic, where overflow is defined and a negative step
  // counts down: step -1 after one period gives 65535 in a u16.
  if (rawStep == std::nearbyint(rawStep) && std::fabs(rawStep) < 0x1p63L) {
    // Whole steps: exact over 64 bits, wrapping as the type does.
    pattern = static_cast<uint64_t>(n) * static_cast<uint64_t>(static_cast<int64_t>(rawStep));
  } else {
    // Fractional steps are floored, then brought into the range: a raw step of -0.5 after 3
    // periods gives -1.5, then -2, then 65534 for 16 bits.
    const long double modulus = std::ldexp(1.0L, bits);
    long double raw = std::fmod(std::floor(n * rawStep), modulus);
    if (raw < 0) raw += modulus;
    pattern = static_cast<uint64_t>(raw);
  }
  // This is the wrap of narrower types: 70000 in 16 bits becomes 4464. Shifting by 64 would be
  // undefined, hence the condition.
  if (bits < 64) pattern &= (uint64_t{1} << bits) - 1;
  PatternToCells(pattern, p.layout, cells);
}

void StoreSimText(const MapPoint& p, std::span<uint16_t> cells) {
  if (p.kind != PointKind::kText) return;
  std::optional<std::vector<uint16_t>> text = EncodePoint(p, p.sim.text, {});
  // Writes every cell, so no tail of a longer text remains; a text that can't be encoded leaves
  // zeros.
  for (size_t k = 0; k < static_cast<size_t>(p.Cells()); ++k)
    cells[k] = text && k < text->size() ? (*text)[k] : 0;
}

long double PointNumber(const MapPoint& p, std::span<const uint16_t> cells) {
  switch (p.kind) {
    case PointKind::kBool:
      return cells[0] != 0;
    case PointKind::kBit:
      return (cells[0] >> p.size) & 1;
    case PointKind::kText:
      return 0;
    case PointKind::kNumber:
      break;
  }
  const ValueType type = p.layout.type;
  const uint64_t pattern = CellsToPattern(cells, p.layout);
  long double raw;
  if (type == ValueType::kF32) {
    raw = std::bit_cast<float>(static_cast<uint32_t>(pattern));
  } else if (type == ValueType::kF64) {
    raw = std::bit_cast<double>(pattern);
  } else if (IsSigned(type)) {
    const int shift = 64 - Bits(type);
    // Shifting up and back spreads the sign bit: a 16-bit 0xFFFE comes out as -2.
    raw = static_cast<long double>(static_cast<int64_t>(pattern << shift) >> shift);
  } else {
    raw = static_cast<long double>(pattern);
  }
  return raw * p.scale + p.offset;
}

void SimulatePoint(const std::vector<MapPoint>& points, int index, const SimDevice& device,
                   SimMoment at, std::span<WalkState> walks, RegisterBuffer& r) {
  const MapPoint& p = points[static_cast<size_t>(index)];
  Cells cells{};
  std::span<uint16_t> own(cells.data(), static_cast<size_t>(p.Cells()));
  // A bit point changes its bit only.
  if (p.kind == PointKind::kBit) LoadCells(r, p, own);
  switch (p.sim.kind) {
    case SimKind::kCounter:
      StoreCounter(p, at.us, own);
      break;
    case SimKind::kFollow: {
      // A follow that ResolveFollows refused leaves the cells as they are.
      if (p.sim.follow < 0) return;
      const MapPoint& followed = points[static_cast<size_t>(p.sim.follow)];
      if (p.kind == PointKind::kText) {
        // A text point follows a text point: its text as it is now.
        Cells theirs{};
        std::span<uint16_t> text(theirs.data(), static_cast<size_t>(followed.Cells()));
        LoadCells(r, followed, text);
        MapPoint as = p;
        // Cut to two characters a register, so a longer text still fits this point: size 4 takes
        // the first 8.
        as.sim.text = RawText(followed, text).substr(0, 2 * static_cast<size_t>(p.size));
        StoreSimText(as, own);
        break;
      }
      StoreSimValue(p, CurrentValue(points, p.sim.follow, device, at, walks, r, 1), own);
      break;
    }
    default:
      // Returns before the store, so a point without a live simulation keeps its cells.
      if (!p.sim.Live()) return;
      StoreSimValue(p, SimValue(p.sim, index, device, at,
                                walks.empty() ? nullptr : &walks[static_cast<size_t>(index)]),
                    own);
  }
  StorePointCells(r, p, own);
}

}  // namespace quorvant
