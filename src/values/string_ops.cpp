// The string commands: one handler and a table of operations by command name.
// Texts are bytes; every result is cut to 255 characters when stored.
#include <optional>
#include <string>

#include "shell/report.h"
#include "values/calc_cmds.h"
#include "values/calc_support.h"
#include "values/checksum.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// What an operation sees: the target's current text and the resolved operands.
struct StringInput {
  const std::string& target;
  const std::string& a;
  const std::string& b;
};

struct StringOp {
  std::string_view name;
  int operands;
  // The text to store, or nothing for a fault (err20).
  std::optional<std::string> (*compute)(const StringInput& in);
};

int Number(const std::string& text) { return ReadInteger(text, 0); }

std::optional<std::string> Item(const StringInput& in) {
  // A place outside the text gives the empty text.
  int place = Number(in.b);
  if (place < 1 || static_cast<size_t>(place) > in.a.size()) return std::string();
  return std::string(1, in.a[static_cast<size_t>(place) - 1]);
}

std::optional<std::string> ModbusLrc(const StringInput& in) {
  // Hex digit pairs; an odd last digit is ignored. A pair that is not hex,
  // or no pair at all, is a fault.
  std::string_view digits = in.a;
  if (digits.size() % 2 != 0) digits.remove_suffix(1);
  auto lrc = Lrc(digits);
  if (!lrc) return std::nullopt;
  return std::to_string(*lrc);
}

std::optional<std::string> Delete(const StringInput& in) {
  int place = Number(in.a), count = Number(in.b);
  std::string text = in.target;
  if (place < 1 || static_cast<size_t>(place) > text.size() || count < 1) return text;
  text.erase(static_cast<size_t>(place) - 1, static_cast<size_t>(count));
  return text;
}

std::optional<std::string> Insert(const StringInput& in) {
  int place = Number(in.a);
  std::string text = in.target;
  size_t at = place < 1 ? 0 : std::min(static_cast<size_t>(place) - 1, text.size());
  text.insert(at, in.b);
  return text;
}

std::optional<std::string> Find(const StringInput& in) {
  size_t at = in.target.find(in.a);
  return std::to_string(at == std::string::npos ? 0 : at + 1);
}

std::optional<std::string> ReplaceAll(const StringInput& in) {
  // Left to right; the inserted text is not scanned again. The old text is
  // never empty (a resolved operand never is).
  std::string out;
  size_t from = 0;
  for (size_t at; (at = in.target.find(in.a, from)) != std::string::npos; from = at + in.a.size()) {
    out.append(in.target, from, at - from);
    out += in.b;
    if (out.size() > kMaxValueLength) return out;  // cut when stored anyway
  }
  out.append(in.target, from);
  return out;
}

#define OP(body) +[](const StringInput& in) -> std::optional<std::string> { return body; }

constexpr StringOp kStringOps[] = {
    {"upcase", 1, OP(ToUpperAscii(in.a))},
    {"length", 1, OP(std::to_string(in.a.size()))},
    {"lowcase", 1, OP(ToLowerAscii(in.a))},
    {"stritem", 2, Item},
    {"chr", 1, OP(std::string(1, static_cast<char>(Number(in.a) & 0xFF)))},
    {"ord", 1, OP(std::to_string(static_cast<unsigned char>(in.a[0])))},
    {"mklrc", 1, ModbusLrc},
    {"mkcrc", 1, OP(std::to_string(Crc16(in.a)))},
    {"concat", 2, OP(in.a + in.b)},
    {"strdel", 2, Delete},
    {"strfind", 1, Find},
    {"strins", 2, Insert},
    {"strrepl", 2, ReplaceAll},
};

#undef OP

static_assert(std::size(kStringOps) == 13);
static_assert(OperationNamesAreUnique(kStringOps));

}  // namespace

CommandResult StringFamily(Context& ctx, const CommandArgs& args) {
  const StringOp* op = FindOperation(kStringOps, args.command);
  if (op == nullptr) return NotAvailable(ctx, args.command);
  auto target = TargetOrReport(ctx, args, op->operands + 1);
  if (!target) return kFailure;
  // Operands keep their "\ " sequences; the stored target text is used as it is.
  std::string a = ctx.values.ResolveValue(args.p[2]);
  std::string b = op->operands == 2 ? ctx.values.ResolveValue(args.p[3]) : std::string();
  auto result = op->compute({ctx.values[*target].value, a, b});
  if (!result) return Fail(ctx, kErr20);
  ctx.values.SetValue(*target, std::move(*result));
  return kSuccess;
}

}  // namespace quorvant
