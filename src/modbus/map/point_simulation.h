// What the `sim` column of a register map says a point does when mbsrv
// simulates the device: the simulation's kind and its numbers, as written.
// The values are in the point's engineering units. simulation.h computes
// them; simulation_file.cpp reads the column.
#pragma once

#include <cstdint>
#include <string>

namespace quorvant {

enum class SimKind : uint8_t {
  kNone,       // no simulation: the point keeps what was written to it
  kConst,      // const V
  kRamp,       // ramp MIN MAX SECONDS: rises from MIN to MAX, then again
  kSine,       // sine MIN MAX SECONDS
  kRandom,     // random MIN MAX: a new value at each read
  kWalk,       // walk MIN MAX STEP: a random step of at most STEP a second
  kCounter,    // counter STEP [SECONDS]: grows STEP every SECONDS (1)
  kToggle,     // toggle SECONDS: a bit that changes every SECONDS
  kText,       // text WORDS
  kFollow,     // follow NAME: the value of another point
  kException,  // exception N: every read or write touching it gets N
};

struct Simulation {
  SimKind kind = SimKind::kNone;
  // const: a = V. ramp, sine: a = MIN, b = MAX, c = SECONDS. random: a, b.
  // walk: a, b, c = STEP. counter: a = STEP, c = SECONDS. toggle: c.
  long double a = 0, b = 0, c = 0;
  std::string text;   // text: the words; follow: the name as written
  int follow = -1;    // follow: the point followed (its index in the map)
  uint8_t exception = 0;

  // Computed anew at each read (a written value lasts until then); const,
  // text and a point without a simulation keep what is written.
  bool Live() const {
    return kind != SimKind::kNone && kind != SimKind::kConst && kind != SimKind::kText &&
           kind != SimKind::kException;
  }
};

}  // namespace quorvant
