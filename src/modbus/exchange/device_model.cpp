// The faults a request draws, and the cells it touches.
#include "modbus/exchange/device_model.h"

#include "modbus/wire/frames.h"

namespace quorvant {

namespace {

// Salts that keep the draws of one request apart from each other.
constexpr uint64_t kDropSalt = 0x6472'6f70, kBusySalt = 0x6275'7379;
constexpr uint64_t kCorruptSalt = 0x636f'7272, kDelaySalt = 0x6465'6c61;

bool Chance(int pct, uint64_t seed, uint64_t n, uint64_t salt) {
  return pct > 0 && UnitInterval(MixBits(seed ^ MixBits(n ^ salt))) * 100 < pct;
}

}  // namespace

uint64_t MixBits(uint64_t x) {
  x += 0x9E37'79B9'7F4A'7C15;
  x = (x ^ (x >> 30)) * 0xBF58'476D'1CE4'E5B9;
  x = (x ^ (x >> 27)) * 0x94D0'49BB'1331'11EB;
  return x ^ (x >> 31);
}

double UnitInterval(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

FaultDraw DrawFaults(const FaultPlan& plan, uint64_t seed, uint64_t n) {
  FaultDraw d;
  if (Chance(plan.dropPct, seed, n, kDropSalt)) {
    d.kind = FaultKind::kDrop;
    return d;
  }
  if (Chance(plan.busyPct, seed, n, kBusySalt)) d.kind = FaultKind::kBusy;
  d.answer.damaged = Chance(plan.corruptPct, seed, n, kCorruptSalt);
  if (plan.delayMaxUs > 0) {
    const double u = UnitInterval(MixBits(seed ^ MixBits(n ^ kDelaySalt)));
    const auto span = static_cast<double>(plan.delayMaxUs - plan.delayMinUs);
    d.answer.delayUs = plan.delayMinUs + static_cast<int64_t>(u * (span + 1));
  }
  return d;
}

CellRange ReadRange(const SlaveRequest& r) {
  switch (r.function) {
    case kReadCoils: return {kCoil, r.start, r.quantity};
    case kReadDiscreteInputs: return {kDinp, r.start, r.quantity};
    case kReadHoldingRegisters:
    case kReadWriteRegisters: return {kHreg, r.start, r.quantity};
    case kReadInputRegisters: return {kIreg, r.start, r.quantity};
    case kMaskWriteRegister: return {kHreg, r.start, 1};
    default: return {};
  }
}

CellRange WriteRange(const SlaveRequest& r) {
  switch (r.function) {
    case kWriteSingleCoil: return {kCoil, r.start, 1};
    case kWriteCoils: return {kCoil, r.start, r.quantity};
    case kWriteSingleRegister:
    case kMaskWriteRegister: return {kHreg, r.start, 1};
    case kWriteHoldingRegisters: return {kHreg, r.start, r.quantity};
    case kReadWriteRegisters: return {kHreg, r.writeStart, r.writeQuantity};
    default: return {};
  }
}

}  // namespace quorvant
