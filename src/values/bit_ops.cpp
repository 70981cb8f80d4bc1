// The bit commands: one handler and a table of operations by command name.
// and, or, xor, not, shl and shr work on 32 bits and store signed text; roll,
// rolr and bit work on the low 16 bits.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/report.h"
#include "values/calc_cmds.h"
#include "values/calc_support.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

struct BitOp {
  std::string_view name;
  int operands;  // 1 for not, 2 for the others
  // The result text, or nothing after reporting a refused operand.
  std::optional<std::string> (*compute)(Context& ctx, uint32_t a, uint32_t b);
};

std::optional<std::string> Signed(uint32_t bits) {
  return std::to_string(static_cast<int32_t>(bits));
}

uint32_t Rotate16(uint32_t value, uint32_t count, bool left) {
  uint32_t v = value & 0xFFFFu, c = count & 15u;
  uint32_t r = left ? (v << c) | (v >> (16 - c)) : (v >> c) | (v << (16 - c));
  return r & 0xFFFFu;
}

std::optional<std::string> BitOf(Context& ctx, uint32_t a, uint32_t b) {
  int32_t value = static_cast<int32_t>(a), place = static_cast<int32_t>(b);
  if (value < 0 || value > 65535) {
    SayParameter(ctx, 2, " 0-65535");
    return std::nullopt;
  }
  if (place < 0 || place > 15) {
    SayParameter(ctx, 3, " 0-15");
    return std::nullopt;
  }
  std::string bits = PadLeftZeros(16, DecToBin(std::to_string(value)));
  return std::string(1, bits[static_cast<size_t>(15 - place)]);
}

#define OP(body) +[](Context&, uint32_t a, uint32_t b) -> std::optional<std::string> { \
  (void)b;                                                                              \
  return body;                                                                          \
}

constexpr BitOp kBitOps[] = {
    {"and", 2, OP(Signed(a & b))},
    {"or", 2, OP(Signed(a | b))},
    {"not", 1, OP(Signed(~a))},
    {"xor", 2, OP(Signed(a ^ b))},
    {"shl", 2, OP(Signed(a << (b & 31u)))},
    {"shr", 2, OP(Signed(a >> (b & 31u)))},
    {"roll", 2, OP(std::to_string(Rotate16(a, b, true)))},
    {"rolr", 2, OP(std::to_string(Rotate16(a, b, false)))},
    {"bit", 2, BitOf},
};

#undef OP

static_assert(std::size(kBitOps) == 9);
static_assert(OperationNamesAreUnique(kBitOps));

}  // namespace

CommandResult BitFamily(Context& ctx, const CommandArgs& args) {
  const BitOp* op = FindOperation(kBitOps, args.command);
  if (op == nullptr) return NotAvailable(ctx, args.command);
  auto target = TargetOrReport(ctx, args, op->operands + 1);
  if (!target) return kFailure;
  // Unreadable texts count as 0; the operations work on the two's complement bits.
  auto read = [&](int i) {
    return static_cast<uint32_t>(ReadInteger(ctx.values.ResolveValue(args.p[i]), 0));
  };
  uint32_t a = read(2), b = op->operands == 2 ? read(3) : 0;
  auto result = op->compute(ctx, a, b);
  if (!result) return kFailure;
  ctx.values.SetValue(*target, std::move(*result));
  return kSuccess;
}

}  // namespace quorvant
