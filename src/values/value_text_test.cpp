// Value texts in the four formats and their widths.
#include "values/value_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvant {
namespace {

// Holding registers from 1 on.
CellRange Registers(int count, ValueType type = ValueType::kU16,
                    WordOrder order = WordOrder::kAbcd) {
  return {kHreg, 1, count, {type, order}};
}

TEST(ValueText, ValuesInEachFormat) {
  using F = NumberFormat;
  CellRange bits;
  bits.type = kCoil;
  struct Case {
    CellRange range;
    std::vector<uint16_t> cells;
    std::string decimal, hex, binary, isSigned;
  } cases[] = {
      {Registers(1), {65535}, "65535", "FFFF", "1111111111111111", "-1"},
      // badc swaps the bytes of a register: hex shows the value's pattern.
      {Registers(1, ValueType::kU16, WordOrder::kBadc), {0x1234}, "13330", "3412",
       "0011010000010010", "13330"},
      {Registers(1, ValueType::kS32), {0xFFFF, 0xFFFE}, "-2", "FFFFFFFE",
       "11111111111111111111111111111110", "-2"},
      {Registers(1, ValueType::kU32, WordOrder::kCdab), {0xFFFE, 0xFFFF}, "4294967294",
       "FFFFFFFE", "11111111111111111111111111111110", "-2"},
      {Registers(1, ValueType::kF32), {0x4366, 0x8000}, "230.5", "43668000",
       "01000011011001101000000000000000", "230.5"},
      {Registers(1, ValueType::kU64), {0x8000, 0, 0, 1}, "9223372036854775809",
       "8000000000000001", std::string("1") + std::string(62, '0') + "1",
       "-9223372036854775807"},
      {bits, {1}, "1", "1", "1", "1"},
      // Cells missing (before the first answer): a dash.
      {Registers(1, ValueType::kS32), {7}, "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(ValueText(c.range, c.cells, 0, F::kDecimal), c.decimal);
    EXPECT_EQ(ValueText(c.range, c.cells, 0, F::kHex), c.hex);
    EXPECT_EQ(ValueText(c.range, c.cells, 0, F::kBinary), c.binary);
    EXPECT_EQ(ValueText(c.range, c.cells, 0, F::kSigned), c.isSigned);
    for (F f : {F::kDecimal, F::kHex, F::kBinary, F::kSigned})
      EXPECT_LE(ValueText(c.range, c.cells, 0, f).size(), size_t(ValueWidth(c.range, f)));
  }
  // The second value of a run of 32-bit values starts two registers on.
  EXPECT_EQ(ValueText(Registers(2, ValueType::kU32), std::vector<uint16_t>{0, 1, 0, 2}, 1,
                      F::kDecimal),
            "2");
  EXPECT_EQ(ValueWidth(Registers(1, ValueType::kF64), F::kDecimal),
            int(std::string("-0.0000123456789012345").size()));
  EXPECT_EQ(NextFormat(F::kSigned), F::kDecimal);
}

}  // namespace
}  // namespace quorvant
