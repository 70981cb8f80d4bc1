// Register buffer access: let sets a variable or a buffer cell, or copies a
// cell into a variable; print writes a message, a value or a run of cells.
#include <optional>
#include <string>

#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// The words by which a bit value is written, compared after upper-casing:
// row 0 false, row 1 true.
constexpr const char* kBitWords[2][3] = {{"0", "L", "FALSE"}, {"1", "H", "TRUE"}};

std::optional<bool> ReadBitWord(std::string_view text) {
  std::string upper = ToUpperAscii(text);
  for (int row = 0; row < 2; ++row)
    for (const char* word : kBitWords[row])
      if (upper == word) return row == 1;
  return std::nullopt;
}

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

// let $VARIABLE ...: the copy form or a plain value.
CommandResult LetVariable(Context& ctx, const CommandArgs& args, int target) {
  if (auto type = RegisterTypeOf(args.p[2])) {
    std::string address = UnescapeBlanks(ctx.values.ResolveValue(args.p[3]));
    int a = ReadInteger(address, -1);
    if (!RegisterBuffer::ValidAddress(a)) return ParameterFailure(ctx, 3, " 1-9999");
    ctx.values.SetValue(target, std::to_string(Cell(ctx.registers, *type, a)));
    return kSuccess;
  }
  ctx.values.SetValue(target, UnescapeBlanks(ctx.values.ResolveValue(args.p[2])));
  return kSuccess;
}

}  // namespace

CommandResult CmdLet(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty()) return Fail(ctx, kErr05);
  if (ctx.values.IsVariableRef(args.p[1]))
    return LetVariable(ctx, args, ctx.values.FindVariableIndex(args.p[1]));
  auto type = RegisterTypeOrReport(ctx, args.p[1]);
  if (!type) return kFailure;
  auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, kLastAddress);
  if (!address) return kFailure;
  RegisterBuffer& r = ctx.registers;
  if (*type == kIreg || *type == kHreg) {
    auto value = IntegerOrReport(ctx, 3, args.p[3], 0, 65535);
    if (!value) return kFailure;
    (*type == kIreg ? r.ireg : r.hreg)[*address] = static_cast<uint16_t>(*value);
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
  auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, kLastAddress);
  if (!address) return kFailure;
  int count = args.p[3].empty() ? 1 : ReadInteger(ctx.values.ResolveValue(args.p[3]), 1);
  if (count < 1 || count > kLastAddress) return ParameterFailure(ctx, 3, " 1-9999");
  std::string line;
  for (int a = *address; a < *address + count && a <= kLastAddress; ++a) {
    uint16_t cell = Cell(ctx.registers, *type, a);
    if (*type == kDinp || *type == kCoil)
      line += cell ? "TRUE " : "FALSE ";
    else
      line += std::to_string(cell) + ' ';
  }
  return finish(line);
}

}  // namespace quorvant
