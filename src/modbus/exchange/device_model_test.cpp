// The faults a request draws: their shares over many requests, the delays
// within their range, and the same draws again for the same seed; the
// cells each function touches.
#include "modbus/exchange/device_model.h"

#include <gtest/gtest.h>

#include "modbus/wire/frames.h"

namespace quorvant {
namespace {

TEST(Faults, EachShareComesAboutAsOftenAsAskedAndTheSameSeedDrawsTheSame) {
  const FaultPlan plan{50'000, 80'000, 20, 10, 5};
  constexpr int kDraws = 100'000;
  int dropped = 0, busy = 0, damaged = 0, shortest = 0, longest = 0;
  int64_t minDelay = INT64_MAX, maxDelay = 0;
  for (uint64_t n = 0; n < kDraws; ++n) {
    const FaultDraw d = DrawFaults(plan, 7, n);
    const FaultDraw again = DrawFaults(plan, 7, n);
    ASSERT_EQ(d.kind, again.kind);
    ASSERT_EQ(d.answer.delayUs, again.answer.delayUs);
    if (d.kind == FaultKind::kDrop) {
      ++dropped;
      continue;
    }
    busy += d.kind == FaultKind::kBusy;
    damaged += d.answer.damaged;
    minDelay = std::min(minDelay, d.answer.delayUs);
    maxDelay = std::max(maxDelay, d.answer.delayUs);
    shortest += d.answer.delayUs < 51'000;
    longest += d.answer.delayUs >= 79'000;
  }
  // Within a few standard deviations of the shares asked for.
  EXPECT_NEAR(dropped, kDraws * 0.10, 600);
  EXPECT_NEAR(busy, (kDraws - dropped) * 0.20, 800);
  EXPECT_NEAR(damaged, (kDraws - dropped) * 0.05, 500);
  EXPECT_GE(minDelay, 50'000);
  EXPECT_LE(maxDelay, 80'000);
  EXPECT_GT(shortest, 2000);  // both ends of the range are drawn
  EXPECT_GT(longest, 2000);
  // Another seed, other draws; no plan, no faults.
  int differ = 0;
  for (uint64_t n = 0; n < 1000; ++n)
    differ += DrawFaults(plan, 7, n).answer.delayUs != DrawFaults(plan, 8, n).answer.delayUs;
  EXPECT_GT(differ, 900);
  const FaultDraw none = DrawFaults({}, 7, 3);
  EXPECT_EQ(none.kind, FaultKind::kNone);
  EXPECT_EQ(none.answer.delayUs, 0);
  EXPECT_FALSE(none.answer.damaged);
}

TEST(Faults, TheCellsEachFunctionReadsAndWrites) {
  auto request = [](uint8_t function) {
    SlaveRequest r;
    r.function = function;
    r.start = 10;
    r.quantity = 4;
    r.writeStart = 20;
    r.writeQuantity = 2;
    return r;
  };
  struct Case {
    uint8_t function;
    CellRange read, write;
  } cases[] = {
      {kReadCoils, {kCoil, 10, 4}, {}},
      {kReadDiscreteInputs, {kDinp, 10, 4}, {}},
      {kReadHoldingRegisters, {kHreg, 10, 4}, {}},
      {kReadInputRegisters, {kIreg, 10, 4}, {}},
      {kWriteSingleCoil, {}, {kCoil, 10, 1}},
      {kWriteSingleRegister, {}, {kHreg, 10, 1}},
      {kWriteCoils, {}, {kCoil, 10, 4}},
      {kWriteHoldingRegisters, {}, {kHreg, 10, 4}},
      {kMaskWriteRegister, {kHreg, 10, 1}, {kHreg, 10, 1}},
      {kReadWriteRegisters, {kHreg, 10, 4}, {kHreg, 20, 2}},
      {kDiagnostics, {}, {}},
      {kReportServerId, {}, {}},
  };
  for (const Case& c : cases) {
    const CellRange read = ReadRange(request(c.function)), write = WriteRange(request(c.function));
    EXPECT_EQ(read.count, c.read.count) << int(c.function);
    EXPECT_EQ(write.count, c.write.count) << int(c.function);
    if (c.read.count) {
      EXPECT_EQ(read.table, c.read.table) << int(c.function);
      EXPECT_EQ(read.first, c.read.first) << int(c.function);
    }
    if (c.write.count) {
      EXPECT_EQ(write.table, c.write.table) << int(c.function);
      EXPECT_EQ(write.first, c.write.first) << int(c.function);
    }
  }
}

}  // namespace
}  // namespace quorvant
