// What the calculator families share: the guards every calculator command
// starts with, and floating-point evaluation with fault detection.
#pragma once

#include <array>
#include <cfenv>
#include <cstddef>
#include <optional>
#include <string_view>

#include "shell/dispatcher.h"

namespace quorvant {

// Parameters 1 to `required` must all be given (err05) and parameter 1 must
// name a variable (err19). Gives the target's entry index.
std::optional<int> TargetOrReport(Context& ctx, const CommandArgs& args, int required);

// The entry of a family's operation table (entries with a `name` member)
// for a command name; nullptr when the table has none.
template <class Op, size_t N>
constexpr const Op* FindOperation(const Op (&table)[N], std::string_view name) {
  for (const Op& op : table)
    if (op.name == name) return &op;
  return nullptr;
}

// For a static_assert on a family's table: each name names one operation.
template <class Op, size_t N>
constexpr bool OperationNamesAreUnique(const Op (&table)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (FindOperation(table, table[i].name) != &table[i]) return false;
  return true;
}

// Invalid operation, division by zero and overflow count as arithmetic faults;
// underflow and inexact results do not.
constexpr int kArithmeticFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// f(operands) evaluated between clearing and testing the floating-point
// exception flags; nothing when it raised a fault. The operands and the result
// pass through volatile storage, so the optimiser can neither start the
// computation before the flags are cleared nor test them before it is done.
template <size_t N, class F>
std::optional<long double> Evaluate(const std::array<long double, N>& operands, F&& f) {
  volatile long double in[N];
  for (size_t i = 0; i < N; ++i) in[i] = operands[i];
  // Clearing is costly (it rewrites the x87 environment): it is done only
  // when a fault flag is up; the other flags are never tested.
  if (std::fetestexcept(kArithmeticFaults)) std::feclearexcept(kArithmeticFaults);
  std::array<long double, N> v;
  for (size_t i = 0; i < N; ++i) v[i] = in[i];
  volatile long double out = f(v);
  if (std::fetestexcept(kArithmeticFaults)) return std::nullopt;
  return out;
}

}  // namespace quorvant
