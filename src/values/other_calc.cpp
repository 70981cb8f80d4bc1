// avg and prop (into a target variable), conv between numeral systems and the
// ascii code table (printed).
#include <array>
#include <string>

#include "shell/report.h"
#include "values/calc_cmds.h"
#include "values/calc_support.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

long double RealOperand(Context& ctx, const std::string& text) {
  return ReadReal(ctx.values.ResolveValue(text), 0);
}

// Stores FormatReal of the result, or err20 and the target unchanged.
CommandResult StoreReal(Context& ctx, int target, std::optional<long double> result) {
  if (!result) return Fail(ctx, kErr20);
  ctx.values.SetValue(target, FormatReal(*result));
  return kSuccess;
}

enum Base { kBin, kDec, kHex, kOct };

// The range each base's value must lie in, as the parameter line shows it.
constexpr const char* kBaseRanges[] = {" 0-1111111111111111", " 0-65535", " 0-FFFF", " 0-177777"};

using Conversion = std::string (*)(std::string_view);
// kConversions[from][to]; nullptr where both are the same base.
constexpr Conversion kConversions[4][4] = {
    {nullptr, BinToDec, BinToHex, BinToOct},
    {DecToBin, nullptr, DecToHex, DecToOct},
    {HexToBin, HexToDec, nullptr, HexToOct},
    {OctToBin, OctToDec, OctToHex, nullptr},
};

// A decimal value must be an integer text of 0 to 65535; a value of another
// base must survive the way to decimal and back unchanged, which refuses
// leading zeros, trailing fractional zeros, foreign digits and values above
// 16 bits.
bool ValidFor(int base, const std::string& value) {
  if (base == kDec) {
    int32_t v = ReadInteger(value, -1);
    return v >= 0 && v <= 65535;
  }
  std::string back = kConversions[kDec][base](kConversions[base][kDec](value));
  return back == (base == kHex ? ToUpperAscii(value) : value);
}

// The ascii table's two layouts.
struct AsciiLayout {
  int columns;
  int rows;
  const char* headerIndent;
};
constexpr AsciiLayout kDecimalLayout{10, 13, "    "};
constexpr AsciiLayout kHexLayout{16, 8, "   "};

std::string AsciiCell(int code) {
  if (code < 32) return std::string{'^', static_cast<char>(code + 64), ' ', ' '};
  if (code < 128) return std::string(1, static_cast<char>(code)) + "   ";
  return "    ";
}

}  // namespace

CommandResult CmdAvg(Context& ctx, const CommandArgs& args) {
  auto target = TargetOrReport(ctx, args, 3);
  if (!target) return kFailure;
  std::array<long double, 5> values{};
  size_t count = 0;
  for (int i = 2; i <= 6; ++i)
    if (!args.p[i].empty()) values[count++] = RealOperand(ctx, args.p[i]);
  auto mean = Evaluate(values, [count](const std::array<long double, 5>& v) {
    long double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += v[i];
    return sum / static_cast<long double>(count);
  });
  return StoreReal(ctx, *target, mean);
}

CommandResult CmdProp(Context& ctx, const CommandArgs& args) {
  auto target = TargetOrReport(ctx, args, 6);
  if (!target) return kFailure;
  std::array<long double, 5> v{};  // min, max, zero, span, value
  for (int i = 0; i < 5; ++i) v[i] = RealOperand(ctx, args.p[i + 2]);
  auto scaled = Evaluate(v, [](const std::array<long double, 5>& x) {
    return x[2] + (x[4] - x[0]) * (x[3] - x[2]) / (x[1] - x[0]);
  });
  return StoreReal(ctx, *target, scaled);
}

CommandResult CmdConv(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty() || args.p[3].empty()) return Fail(ctx, kErr05);
  auto from = WordOrReport(ctx, 1, args.p[1], {"bin", "dec", "hex", "oct"});
  if (!from) return kFailure;
  auto to = WordOrReport(ctx, 2, args.p[2], {"bin", "dec", "hex", "oct"});
  if (!to) return kFailure;
  std::string value = ctx.values.ResolveValue(args.p[3]);
  if (!ValidFor(*from, value)) return ParameterFailure(ctx, 3, kBaseRanges[*from]);
  ctx.console.WriteLine(*from == *to ? value : kConversions[*from][*to](value));
  return kSuccess;
}

CommandResult CmdAscii(Context& ctx, const CommandArgs& args) {
  bool hex = true;
  if (!args.p[1].empty()) {
    auto word = WordOrReport(ctx, 1, args.p[1], {"dec", "hex"});
    if (!word) return kFailure;
    hex = *word == 1;
  }
  const AsciiLayout& layout = hex ? kHexLayout : kDecimalLayout;
  const ProgramSettings& s = ctx.settings;
  // Header cells and row labels in inverse colours.
  auto inverse = [&](std::string_view text) {
    ctx.console.TextColor(s.backgroundColor);
    ctx.console.TextBackground(s.foregroundColor);
    ctx.console.Write(text);
    ctx.console.TextColor(s.foregroundColor);
    ctx.console.TextBackground(s.backgroundColor);
  };
  auto number = [hex](int n, size_t width) {
    return PadLeftZeros(width, hex ? DecToHex(std::to_string(n)) : std::to_string(n));
  };
  ctx.console.Write(layout.headerIndent);
  for (int j = 0; j < layout.columns; ++j) inverse(number(j, 1) + "   ");
  ctx.console.NewLine();
  for (int i = 0; i < layout.rows; ++i) {
    inverse(number(i, hex ? 1 : 2));
    std::string cells = "  ";
    for (int j = 0; j < layout.columns; ++j) cells += AsciiCell(i * layout.columns + j);
    ctx.console.Write(cells);
    ctx.console.NewLine();
  }
  return kSuccess;
}

}  // namespace quorvant
