// The bit family: 32-bit logic and shifts, 16-bit rotations and bit tests.
#include <gtest/gtest.h>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectCases;

// Checks the bit commands with one table per width, each row in a fresh state. Operands are read
// as 32-bit integers and handled as raw bits, and the logic and shift results are written back as
// signed text, so 1 shifted left by 31 prints as -2147483648. Shift counts use their low five
// bits: 32 acts as 0, -1 as 31 and 33 as 1.
TEST(BitFamily, ThirtyTwoBitOperations) {
  ExpectCases({
      {"and $x 12 10", "8"},
      {"or $x 12 10", "14"},
      {"xor $x 12 10", "6"},
      {"not $x 5", "-6"},
      {"not $x 0", "-1"},
      {"not $x 65535", "-65536"},
      {"and $x $FF00 0x0FF0", "3840"},
      {"and $x %1100 &12", "8"},
      {"and $x $FFFFFFFF -1", "-1"},
      {"or $x $80000000 0", "-2147483648"},
      {"xor $x abc 3", "3"},
      {"and $x 7 1.5", "0"},
      {"shl $x 1 31", "-2147483648"},
      {"shl $x 1 32", "1"},
      {"shl $x 1 -1", "-2147483648"},
      {"shl $x 3 30", "-1073741824"},
      {"shr $x -16 28", "15"},
      {"shr $x -1 1", "2147483647"},
      {"shr $x -1 0", "-1"},
      {"shr $x 256 33", "128"},
  });
}

// Rotations drop the upper half first, so 65537 counts as 1, and use the low four bits of the
// count, so -1 turns by 15. $8001 rolled left by 4 is $0018, or 24. bit does not mask: it refuses
// values and places out of range.
TEST(BitFamily, SixteenBitRotationsAndBitTests) {
  ExpectCases({
      {"roll $x 32768 1", "1"},
      {"rolr $x 1 1", "32768"},
      {"roll $x 65537 0", "1"},
      {"roll $x 1 16", "1"},
      {"roll $x 1 -1", "32768"},
      {"rolr $x 1 -1", "2"},
      {"roll $x $8001 4", "24"},
      {"rolr $x -1 3", "65535"},
      {"bit $x 5 0", "1"},
      {"bit $x 5 1", "0"},
      {"bit $x 32768 15", "1"},
      {"bit $x 65535 0", "1"},
      {"bit $x 0 15", "0"},
      {"bit $x 70000 1", nullptr, "2nd parameter: 0-65535\n"},
      {"bit $x 65536 1", nullptr, "2nd parameter: 0-65535\n"},
      {"bit $x -1 0", nullptr, "2nd parameter: 0-65535\n"},
      {"bit $x 1 16", nullptr, "3rd parameter: 0-15\n"},
      {"bit $x 1 -1", nullptr, "3rd parameter: 0-15\n"},
  });
}

// k is 12 and m is 6, so their common bit is 4. Names match in either case.
TEST(BitFamily, ParametersTargetsAndReferences) {
  ExpectCases(
      {
          {"and $x $k $m", "4"},
          {"and $x $K 7", "4"},
          {"not $x $m", "-7"},
          {"and $x 1", nullptr, "Parameter(s) required!\n"},
          {"not $x", nullptr, "Parameter(s) required!\n"},
          {"bit $x", nullptr, "Parameter(s) required!\n"},
          {"and $y 1 2", nullptr, "No such variable: $y\n"},
          {"and $k 1 2", nullptr, "No such variable: $k\n"},
          {"and x 1 2", nullptr, "No such variable: x\n"},
          // err05 comes before the target check
          {"rolr $y 1", nullptr, "Parameter(s) required!\n"},
      },
      {"const k 12", "var m 6"});
}

}  // namespace
}  // namespace quorvant
