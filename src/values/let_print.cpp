// Register buffer access: let sets a variable or a buffer cell, or copies a
// cell into a variable; print writes a message, a value or a run of cells.
// In ireg and hreg a type word (and an order word) after the cell words
// makes the value span as many registers as the type takes.
#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "shell/report.h"
#include "values/calc_cmds.h"
#include "values/register_buffer.h"
#include "values/value_params.h"
#include "values/value_table.h"
#include "values/wide_values.h"

namespace quorvant {

namespace {

std::optional<int> RegisterTypeOf(std::string_view word) {
  for (int t = kDinp; t <= kHreg; ++t)
    if (word == kRegisterTypeWords[t]) return t;
  return std::nullopt;
}

std::optional<int> RegisterTypeOrReport(Context& ctx, std::string_view word) {
  return WordOrReport(ctx, 1, word, {"dinp", "coil", "ireg", "hreg"});
}

// A cell as a number: 0 or 1 for bits, 0 to 65535 for registers.
uint16_t Cell(const RegisterBuffer& r, int type, int address) {
  switch (type) {
    case kDinp: return r.dinp[address] != 0;
    case kCoil: return r.coil[address] != 0;
    case kIreg: return r.ireg[address];
    default: return r.hreg[address];
  }
}

// The parameters print looks at: the type word and the order word may be
// followed by -n.
constexpr int kPrintParams = 6;

bool IsBitType(int type) { return type == kDinp || type == kCoil; }

// The ireg or hreg array, const or not.
template <class Buffer>
auto& Registers(Buffer& r, int type) {
  return type == kIreg ? r.ireg : r.hreg;
}

// The type word at parameter `typeAt` and the order word at `orderAt` (0: no
// order word), or the parameter line naming the word that is neither.
std::optional<ValueLayout> LayoutOrReport(Context& ctx, const CommandArgs& args, int typeAt,
                                          int orderAt) {
  ValueLayout layout;
  auto type = ValueTypeOf(args.p[typeAt]);
  if (!type) {
    SayParameter(ctx, typeAt, ValueTypeWordList());
    return std::nullopt;
  }
  layout.type = *type;
  if (orderAt == 0) return layout;
  auto order = WordOrderOf(args.p[orderAt]);
  if (!order) {
    SayParameter(ctx, orderAt, WordOrderWordList());
    return std::nullopt;
  }
  layout.order = *order;
  return layout;
}

// Highest first address of a value of the layout: its last register must be
// a cell too.
int LastStart(ValueLayout layout) { return kLastAddress + 1 - RegisterCount(layout.type); }

std::string ValueAt(const RegisterBuffer& r, int type, int address, ValueLayout layout) {
  return DecodeValue(layout, std::span(Registers(r, type)).subspan(address));
}

// let $VARIABLE ...: the copy form or a plain value.
CommandResult LetVariable(Context& ctx, const CommandArgs& args, int target) {
  if (auto type = RegisterTypeOf(args.p[2])) {
    ValueLayout layout;  // u16 abcd: the register as it is
    if (!IsBitType(*type) && !args.p[4].empty()) {
      auto given = LayoutOrReport(ctx, args, 4, args.p[5].empty() ? 0 : 5);
      if (!given) return kFailure;
      layout = *given;
    }
    std::string address = UnescapeBlanks(ctx.values.ResolveValue(args.p[3]));
    int a = ReadInteger(address, -1);
    int last = LastStart(layout);
    if (a < kFirstAddress || a > last)
      return ParameterFailure(ctx, 3, " 1-" + std::to_string(last));
    ctx.values.SetValue(target, IsBitType(*type)
                                    ? std::to_string(Cell(ctx.registers, *type, a))
                                    : ValueAt(ctx.registers, *type, a, layout));
    return kSuccess;
  }
  ctx.values.SetValue(target, UnescapeBlanks(ctx.values.ResolveValue(args.p[2])));
  return kSuccess;
}

// let ireg|hreg ADDRESS VALUE TYPE [ORDER]: every register is checked before
// the first one is written.
CommandResult LetValue(Context& ctx, const CommandArgs& args, int type) {
  auto layout = LayoutOrReport(ctx, args, 4, args.p[5].empty() ? 0 : 5);
  if (!layout) return kFailure;
  auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, LastStart(*layout));
  if (!address) return kFailure;
  auto cells = EncodeValue(*layout, ctx.values.ResolveValue(args.p[3]));
  if (!cells) return ParameterFailure(ctx, 3, ValueRangeText(layout->type));
  std::copy(cells->begin(), cells->end(), Registers(ctx.registers, type).begin() + *address);
  return kSuccess;
}

}  // namespace

CommandResult CmdLet(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty()) return Fail(ctx, kErr05);
  if (ctx.values.IsVariableRef(args.p[1]))
    return LetVariable(ctx, args, ctx.values.FindVariableIndex(args.p[1]));
  auto type = RegisterTypeOrReport(ctx, args.p[1]);
  if (!type) return kFailure;
  if (!IsBitType(*type) && !args.p[4].empty()) return LetValue(ctx, args, *type);
  auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, kLastAddress);
  if (!address) return kFailure;
  RegisterBuffer& r = ctx.registers;
  if (!IsBitType(*type)) {
    auto value = IntegerOrReport(ctx, 3, args.p[3], 0, 65535);
    if (!value) return kFailure;
    Registers(r, *type)[*address] = static_cast<uint16_t>(*value);
    return kSuccess;
  }
  auto bit = ReadBitWord(ctx.values.ResolveValue(args.p[3]));
  if (!bit) return ParameterFailure(ctx, 3, " 0 L FALSE 1 H TRUE");
  (*type == kDinp ? r.dinp : r.coil)[*address] = *bit ? 1 : 0;
  return kSuccess;
}

CommandResult CmdPrint(Context& ctx, const CommandArgs& args) {
  bool lineEnd = true;
  for (int i = 1; i <= 4; ++i)
    if (args.p[i] == "-n") lineEnd = false;
  auto finish = [&](std::string_view text) {
    ctx.console.Write(text);
    if (lineEnd) ctx.console.NewLine();
    return kSuccess;
  };
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  if (std::string message = Unquote(args.p[1]); !message.empty()) return finish(message);
  std::string value = ctx.values.IsConstantRef(args.p[1])   ? ctx.values.GetConstantValue(args.p[1])
                      : ctx.values.IsVariableRef(args.p[1]) ? ctx.values.GetVariableValue(args.p[1])
                                                            : std::string();
  if (!value.empty()) return finish(value);
  auto type = RegisterTypeOrReport(ctx, args.p[1]);
  if (!type) return kFailure;
  // The type word stands in place of the count (one value) or after it.
  int typeAt = 0;
  if (!IsBitType(*type))
    typeAt = ValueTypeOf(args.p[3]) ? 3 : !args.p[4].empty() && args.p[4] != "-n" ? 4 : 0;
  ValueLayout layout;  // u16 abcd: each register as it is
  if (typeAt != 0) {
    // After the type word -n may stand anywhere; the first other word is the order.
    int orderAt = 0;
    for (int i = typeAt + 1; i <= kPrintParams; ++i) {
      if (args.p[i] == "-n")
        lineEnd = false;
      else if (!args.p[i].empty() && orderAt == 0)
        orderAt = i;
    }
    auto given = LayoutOrReport(ctx, args, typeAt, orderAt);
    if (!given) return kFailure;
    layout = *given;
  }
  const int last = LastStart(layout);
  auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, last);
  if (!address) return kFailure;
  int count = typeAt == 3 || args.p[3].empty() ? 1 : ReadInteger(ctx.values.ResolveValue(args.p[3]), 1);
  if (count < 1 || count > kLastAddress) return ParameterFailure(ctx, 3, " 1-9999");
  // Values whose registers would reach past 9999 are left out.
  const int step = RegisterCount(layout.type);
  std::string line;
  for (int k = 0, a = *address; k < count && a <= last; ++k, a += step) {
    if (IsBitType(*type))
      line += Cell(ctx.registers, *type, a) ? "TRUE " : "FALSE ";
    else
      line += ValueAt(ctx.registers, *type, a, layout) + ' ';
  }
  return finish(line);
}

}  // namespace quorvant
