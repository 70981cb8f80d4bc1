// Devices behind a slave's source other than the local buffer: a model the
// slave step asks, for each request, which cells answer it and how (a
// simulated bus of units, each with cells of its own, with chosen faults).
// Also the faults themselves, decided per request from a seed, and the
// cells a request touches. Pure, apart from what a model keeps.
#pragma once

#include <cstdint>

#include "modbus/wire/slave_frames.h"
#include "values/register_buffer.h"

namespace quorvant {

// The exception of a device that cannot take a request now.
constexpr uint8_t kServerBusy = 6;

// How an answer leaves: after a delay, or damaged on its way (the codec's
// damaged frame).
struct AnswerFault {
  int64_t delayUs = 0;
  bool damaged = false;
};

// What a device does with one request addressed to it.
struct DeviceTurn {
  // The cells the request reads and writes; nothing: no answer at all (no
  // device at that unit, a dead one, or a request lost on its way).
  RegisterBuffer* cells = nullptr;
  // Answered with this exception instead of being carried out (0: none).
  uint8_t exception = 0;
  uint8_t unit = 0;  // the unit the device is (function 17 says it)
  AnswerFault fault;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // The turn of the device at `unit` behind the source's listener `port`
  // (0 on a line), its read range filled in just before the answer.
  virtual DeviceTurn Turn(int port, const SlaveRequest& request) = 0;
  // A broadcast write: carried out by every live device behind `port`.
  virtual void Broadcast(int port, const SlaveRequest& request) = 0;
};

// Faults chosen for a slave's answers: each request draws its own.
struct FaultPlan {
  int64_t delayMinUs = 0, delayMaxUs = 0;  // every answer leaves that much later
  int busyPct = 0;     // answered with exception 6, not carried out
  int dropPct = 0;     // lost on its way in: not carried out, not answered
  int corruptPct = 0;  // carried out, the answer damaged
  bool Any() const { return delayMaxUs > 0 || busyPct || dropPct || corruptPct; }
};

// What the faults did, for the summary.
struct FaultCounts {
  uint64_t delayed = 0, busy = 0, dropped = 0, corrupted = 0;
};

enum class FaultKind : uint8_t { kNone, kDrop, kBusy };

struct FaultDraw {
  FaultKind kind = FaultKind::kNone;
  AnswerFault answer;  // delay and damage of an answer that leaves
};

// The faults of request number `n` under `seed`: drop, else busy, else an
// answer (damaged at its own chance); every answer, busy ones too, gets a
// delay uniform in the plan's range. The same n and seed draw the same.
FaultDraw DrawFaults(const FaultPlan& plan, uint64_t seed, uint64_t n);

// A well mixed 64-bit value of `x` (splitmix64's finalizer), and one of
// [0, 1) made from it: the random numbers of the faults and simulations.
uint64_t MixBits(uint64_t x);
double UnitInterval(uint64_t bits);

// The cells a request reads and those it writes (a function that touches
// none has `count` 0).
struct CellRange {
  int table = kHreg;  // RegisterType
  int first = 0;
  int count = 0;
};
CellRange ReadRange(const SlaveRequest& request);
CellRange WriteRange(const SlaveRequest& request);

}  // namespace quorvant
