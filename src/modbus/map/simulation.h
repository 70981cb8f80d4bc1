// The simulations of a map's points as mbsrv con? sim serves them: the
// value of a point is a function of its simulation, the device simulated
// (its phase and seed) and the moment of the read, and is written into the
// device's cells as `let map` would store it.
//
//   const V              V
//   ramp MIN MAX S       MIN + (MAX - MIN) * frac((t - phase) / S)
//   sine MIN MAX S       (MIN + MAX) / 2 + (MAX - MIN) / 2 * sin(2 pi (t - phase) / S)
//   random MIN MAX       MIN + (MAX - MIN) * u(seed, point, read number)
//   walk MIN MAX STEP    v(0) = (MIN + MAX) / 2, v(k) = clamp(v(k-1) + STEP * (2u - 1))
//                        with k = floor(t) (one step a second, u of seed, point, k)
//   counter STEP [S]     raw = floor(t / S) * STEP / scale, wrapping at the type's range
//   toggle S             floor((t - phase) / S) mod 2
//
// t is the time in seconds since the simulation began; u a uniform draw in
// [0, 1]. Values beyond the type's range are clamped to it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "modbus/map/map_point.h"

namespace quorvant {

// Who is simulated.
struct SimDevice {
  int64_t phaseUs = 0;  // its waves (ramp, sine, toggle) start this much later
  uint64_t seed = 0;    // of its random values
};

// The moment of a read.
struct SimMoment {
  int64_t us = 0;     // since the simulation began (not negative)
  uint64_t read = 0;  // the device's read number: random values differ between reads
};

// How far a walk has gone, so that the next read goes on from there. A walk
// left alone for more than kWalkCatchUpSteps starts afresh where it would
// be found by then (anywhere between MIN and MAX).
struct WalkState {
  int64_t step = -1;
  long double value = 0;
};
constexpr int64_t kWalkCatchUpSteps = 3600;

// The value in engineering units (bits: 0 or 1) of a const, ramp, sine,
// random, walk or toggle simulation of point number `point`; `walk` (may be
// null) keeps a walk's progress. Other kinds give 0.
long double SimValue(const Simulation& sim, int point, const SimDevice& device, SimMoment at,
                     WalkState* walk);

// Stores an engineering value into the point's cells (its Cells() of them):
// scaled back, rounded for an integer type and clamped to its range; a bit
// point sets or clears its bit of cells[0], a bool point 0 or 1.
void StoreSimValue(const MapPoint& point, long double value, std::span<uint16_t> cells);

// The cells of a counter point at `us` since the simulation began.
void StoreCounter(const MapPoint& point, int64_t us, std::span<uint16_t> cells);

// The text of a text simulation in a text point's cells, NUL filled.
void StoreSimText(const MapPoint& point, std::span<uint16_t> cells);

// The engineering value the cells hold (bits 0 or 1; text 0).
long double PointNumber(const MapPoint& point, std::span<const uint16_t> cells);

// Computes the live point `index` of `points` (and the points it follows,
// as they are now) for the device at the moment, into the device's cells.
// `walks` holds one state a point (or is empty when the map has no walk).
void SimulatePoint(const std::vector<MapPoint>& points, int index, const SimDevice& device,
                   SimMoment at, std::span<WalkState> walks, RegisterBuffer& cells);

}  // namespace quorvant
