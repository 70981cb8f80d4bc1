// The arithmetic commands and inrange: one handler and a table of operations
// by command index. Reals are long double; faults are found through the
// floating-point exception flags, never by trapping.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include "shell/report.h"
#include "values/calc_cmds.h"
#include "values/calc_support.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

using Operands = std::array<long double, 3>;

enum class Kind : uint8_t { kReal, kInteger };
constexpr Kind R = Kind::kReal;
constexpr Kind I = Kind::kInteger;

struct ArithOp {
  std::string_view name;
  int operands;         // taken from parameters 2 to operands + 1
  Kind in[3];           // how each operand text is read
  int fallback[3];      // the value of an unreadable operand text
  Kind out;             // FormatReal text, or a 32-bit integer that wraps
  bool positiveOnly;    // for other operands nothing is stored (mulinv)
  long double (*compute)(Context& ctx, const Operands& v);
};

// base^e by squaring: whole exponents up to 2^31 - 1 in about 31 steps.
// A square is formed only while exponent bits remain, so no intermediate
// overflows unless the result does.
long double IntegerPower(long double base, uint64_t e) {
  long double result = 1;
  for (;;) {
    if (e & 1) result *= base;
    e >>= 1;
    if (e == 0) return result;
    base *= base;
  }
}

long double Round(Context&, const Operands& v) {
  // Ten to the power |places| is exact up to 10^27; for negative places the
  // value is divided by it rather than multiplied by an inexact 10^-n, so
  // that ties such as 1250 to hundreds stay ties.
  long double places = v[1];
  long double f = IntegerPower(10, static_cast<uint64_t>(std::fabs(places)));
  long double scaled = places >= 0 ? v[0] * f : v[0] / f;
  // Nearest, ties to even; beyond the 64-bit range llrint raises FE_INVALID.
  long long n = std::llrint(scaled);
  return places >= 0 ? static_cast<long double>(n) / f : static_cast<long double>(n) * f;
}

long double Pow(Context&, const Operands& v) {
  long double base = v[0], e = v[1];
  if (e == 0) return 1;
  if (base == 0 && std::isgreater(e, 0.0L)) return 0;
  if (e == std::trunc(e) && std::fabs(e) <= 2147483647.0L) {
    long double r = IntegerPower(base, static_cast<uint64_t>(std::fabs(e)));
    return e < 0 ? 1 / r : r;
  }
  // A negative base makes the logarithm an invalid operation.
  return std::exp(e * std::log(base));
}

long double IntegerDivide(Context&, const Operands& v) {
  // Exact for 32-bit operands: the quotient's distance to the next integer
  // is far above the 64-bit mantissa's resolution.
  long double q = std::trunc(v[0] / v[1]);
  if (std::isgreater(q, 2147483647.0L)) std::feraiseexcept(FE_INVALID);  // -2^31 / -1
  return q;
}

long double Random(Context& ctx, const Operands& v) {
  int64_t n = static_cast<int64_t>(v[0]);
  if (n == 0) return 0;
  int64_t span = n > 0 ? n - 1 : -n - 1;
  int64_t r = std::uniform_int_distribution<int64_t>(0, span)(ctx.random);
  return static_cast<long double>(n > 0 ? r : -r);
}

long double Pow2(Context&, const Operands& v) {
  // The low 8 bits of the exponent; 2^n wraps at 32 bits like every integer
  // result, so 31 gives -2147483648 and 32 to 255 give 0.
  unsigned n = static_cast<unsigned>(static_cast<int64_t>(v[0])) & 0xFFu;
  return n < 32 ? static_cast<long double>(uint64_t{1} << n) : 0;
}

long double InRange(Context&, const Operands& v) {
  // Quiet comparisons: a Nan operand gives 0, not an invalid operation.
  return std::islessequal(v[0], v[2]) && std::islessequal(v[2], v[1]) ? 1 : 0;
}

#define OP(body) +[](Context&, const Operands& v) -> long double { return body; }

constexpr ArithOp kArithOps[] = {
    {"add", 2, {R, R}, {0, 0}, R, false, OP(v[0] + v[1])},
    {"sub", 2, {R, R}, {0, 0}, R, false, OP(v[0] - v[1])},
    {"mul", 2, {R, R}, {0, 1}, R, false, OP(v[0] * v[1])},
    {"div", 2, {R, R}, {0, 1}, R, false, OP(v[0] / v[1])},
    {"round", 2, {R, I}, {0, 0}, R, false, Round},
    {"cos", 1, {R}, {0}, R, false, OP(std::cos(v[0]))},
    {"cotan", 1, {R}, {0}, R, false, OP(1 / std::tan(v[0]))},
    {"dec", 1, {I}, {0}, I, false, OP(v[0] - 1)},
    {"exp", 1, {R}, {0}, R, false, OP(std::exp(v[0]))},
    {"idiv", 2, {I, I}, {0, 1}, I, false, IntegerDivide},
    {"imod", 2, {I, I}, {0, 1}, I, false, OP(std::fmod(v[0], v[1]))},
    {"inc", 1, {I}, {0}, I, false, OP(v[0] + 1)},
    {"ln", 1, {R}, {0}, R, false, OP(std::log(v[0]))},
    {"mulinv", 1, {R}, {0}, R, true, OP(1 / v[0])},
    {"odd", 1, {I}, {0}, I, false, OP(std::fmod(v[0], 2) != 0 ? 1 : 0)},
    {"rnd", 1, {I}, {1}, I, false, Random},
    {"tan", 1, {R}, {0}, R, false, OP(std::tan(v[0]))},
    {"sin", 1, {R}, {0}, R, false, OP(std::sin(v[0]))},
    {"sqr", 1, {R}, {0}, R, false, OP(v[0] * v[0])},
    {"sqrt", 1, {R}, {0}, R, false, OP(std::sqrt(v[0]))},
    {"pow", 2, {R, R}, {0, 0}, R, false, Pow},
    {"inrange", 3, {R, R, R}, {0, 0, 0}, I, false, InRange},
    {"pow2", 1, {I}, {0}, I, false, Pow2},
};

#undef OP

static_assert(std::size(kArithOps) == 23, "22 arithmetic commands and inrange");
static_assert(OperationNamesAreUnique(kArithOps));

// An integer result as 32-bit two's complement decimal text.
std::string WrappedInteger(long double r) {
  long double m = std::fmod(r, 4294967296.0L);
  if (m < 0) m += 4294967296.0L;
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(m)));
}

}  // namespace

CommandResult ArithFamily(Context& ctx, const CommandArgs& args) {
  const ArithOp* op = FindOperation(kArithOps, args.command);
  if (op == nullptr) return NotAvailable(ctx, args.command);
  auto target = TargetOrReport(ctx, args, op->operands + 1);
  if (!target) return kFailure;
  Operands v{};
  for (int i = 0; i < op->operands; ++i) {
    std::string text = ctx.values.ResolveValue(args.p[i + 2]);
    v[i] = op->in[i] == R ? ReadReal(text, op->fallback[i])
                          : static_cast<long double>(ReadInteger(text, op->fallback[i]));
  }
  if (op->positiveOnly && !std::isgreater(v[0], 0.0L)) return kSuccess;
  auto result = Evaluate(v, [&](const Operands& x) { return op->compute(ctx, x); });
  if (!result) return Fail(ctx, kErr20);
  ctx.values.SetValue(*target, op->out == R ? FormatReal(*result) : WrappedInteger(*result));
  return kSuccess;
}

}  // namespace quorvant
