// The reply checks of poll, in the three framings: only a reply with exactly
// the cells asked for and a matching checksum brings values.
#include "modbus/wire/poll_reply.h"

#include <gtest/gtest.h>

#include "values/checksum.h"

namespace quorvant {
namespace {

// Crc16 runs before the first push_back, so it covers the message alone; the low byte then goes
// ahead of the high byte, the order RTU has on the line.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> m) {
  uint16_t crc = Crc16(m);
  m.push_back(crc & 0xFF);
  m.push_back(crc >> 8);
  return m;
}

// Appends the Lrc as one binary byte: the ASCII rows pass decoded bytes, without the colon,
// hexadecimal pairs or CR LF.
std::vector<uint8_t> WithLrc(std::vector<uint8_t> m) {
  m.push_back(Lrc(m));
  return m;
}

TEST(PollReply, KindsAndValues) {
  using K = PollReply::Kind;
  // Registers come high byte first, so 1, 2 is 1 * 256 + 2 = 258; swapped bytes would give 513 and
  // fail.
  const std::vector<uint8_t> two = {1, 3, 4, 0, 7, 1, 2};  // unit 1, 03, hreg 7 and 258
  auto badCrc = WithCrc(two);
  // Flipping one bit makes the checksum wrong whatever its value was, while length and data stay
  // valid, so only the checksum can cause the refusal.
  badCrc.back() ^= 1;
  auto badLrc = WithLrc(two);
  badLrc.back() ^= 1;
  struct Case {
    const char* what;
    Framing framing;
    std::vector<uint8_t> message;
    ModbusFunction function;
    // The count asked for, not the count in the message; the rows with fewer and more registers
    // set the two apart.
    int cells;
    K kind;
    // One entry per cell, coils as 0 or 1 from the lowest bit up: 0b10110101 gives 1, 0, 1, 0, 1,
    // 1, 0, 1. Empty for every kind but kValues.
    std::vector<uint16_t> values;
  } cases[] = {
      {"rtu", Framing::kRtu, WithCrc(two), kReadHoldingRegisters, 2, K::kValues, {7, 258}},
      {"ascii", Framing::kAscii, WithLrc(two), kReadHoldingRegisters, 2, K::kValues, {7, 258}},
      {"tcp", Framing::kTcp, two, kReadHoldingRegisters, 2, K::kValues, {7, 258}},
      {"nothing", Framing::kRtu, {}, kReadHoldingRegisters, 2, K::kNothing, {}},
      {"crc", Framing::kRtu, badCrc, kReadHoldingRegisters, 2, K::kMalformed, {}},
      {"lrc", Framing::kAscii, badLrc, kReadHoldingRegisters, 2, K::kMalformed, {}},
      {"rtu without crc", Framing::kRtu, {1, 3}, kReadHoldingRegisters, 2, K::kMalformed, {}},
      {"fewer registers", Framing::kTcp, two, kReadHoldingRegisters, 3, K::kMalformed, {}},
      {"more registers", Framing::kTcp, two, kReadHoldingRegisters, 1, K::kMalformed, {}},
      {"bytes after the data", Framing::kTcp, {1, 3, 2, 0, 7, 9}, kReadHoldingRegisters, 1,
       K::kMalformed, {}},
      {"data short of the count", Framing::kTcp, {1, 3, 4, 0, 7}, kReadHoldingRegisters, 2,
       K::kMalformed, {}},
      {"another unit", Framing::kTcp, {2, 3, 2, 0, 7}, kReadHoldingRegisters, 1, K::kMalformed, {}},
      {"another function", Framing::kTcp, {1, 4, 2, 0, 7}, kReadHoldingRegisters, 1,
       K::kMalformed, {}},
      {"exception", Framing::kRtu, WithCrc({1, 0x83, 2}), kReadHoldingRegisters, 2,
       K::kException, {}},
      {"exception with more", Framing::kTcp, {1, 0x83, 2, 0}, kReadHoldingRegisters, 2,
       K::kMalformed, {}},
      // Eleven coils in two bytes: the padding bits are not values.
      {"coils", Framing::kTcp, {1, 1, 2, 0b1011'0101, 0b0000'0110}, kReadCoils, 11, K::kValues,
       {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1}},
      {"coils byte count", Framing::kTcp, {1, 1, 1, 0xFF}, kReadCoils, 11, K::kMalformed, {}},
  };
  for (const Case& c : cases) {
    // Unit 1 is asked for in every row, so a row tests another unit through its message's first
    // byte.
    PollReply r = ClassifyReply(c.framing, c.message, 1, c.function, c.cells);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.values, c.values) << c.what;
  }
  // The table has no column for the exception code, so it is checked here: 0x83 is function 3 with
  // the high bit set, and the byte after it is the code.
  EXPECT_EQ(ClassifyReply(Framing::kTcp, std::vector<uint8_t>{1, 0x83, 2}, 1,
                          kReadHoldingRegisters, 1)
                .exceptionCode,
            2);
}

}  // namespace
}  // namespace quorvant
