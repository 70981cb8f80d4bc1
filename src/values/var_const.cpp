// var and const: define a variable or constant, or list them.
#include "shell/report.h"
#include "shell/screen.h"
#include "values/calc_cmds.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The loop never runs for an empty name, so that passes; CmdVar and CmdConst turn it into a
// listing before Define is reached.
bool LegalName(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void ListEntries(Context& ctx, bool constants) {
  Pager pager(ctx, ctx.screenHeight - 4);
  for (int i = 0; i < kValueEntries; ++i) {
    const ValueEntry& e = ctx.values[i];
    // Entries without a name are skipped, and one table holds both kinds, so the flag picks which
    // is listed.
    if (e.name.empty() || e.isConstant != constants) continue;
    int row = ctx.console.WhereY();
    WriteAt(ctx, 2, row, false, "$" + (constants ? ToUpperAscii(e.name) : e.name));
    WriteAt(ctx, 20, row, false, e.value);
    ctx.console.NewLine();
    // A false result from the pager ends the listing early.
    if (!pager.Count(true)) break;
  }
}

struct DefineMessages {
  MessageId illegal;
  MessageId full;
};

// Each check that can fail comes before the one write to the table, so a refused definition adds
// no entry.
CommandResult Define(Context& ctx, const CommandArgs& args, bool constant) {
  const std::string& name = args.p[1];
  const DefineMessages m = constant ? DefineMessages{kErr33, kErr34} : DefineMessages{kErr15, kErr16};
  // A constant needs a value here, while a variable may start out empty.
  if (constant && args.p[2].empty()) return Fail(ctx, kErr05);
  if (!LegalName(name)) return Fail(ctx, m.illegal);
  // Names are stored in lower case, so "Abc" and "ABC" both become "abc".
  std::string lower = ToLowerAscii(name);
  if (ctx.values.NameInUse(lower)) return Fail(ctx, kErr17);
  int index = ctx.values.FreeIndex();
  if (index < 0) return Fail(ctx, m.full);
  std::string value = args.p[2].empty() ? std::string() : ctx.values.ResolveValue(args.p[2]);
  // Unescaping comes before the cut, so kMaxValueLength limits the text as stored, not as typed.
  value = UnescapeBlanks(value);
  if (lower.size() > kMaxNameLength) lower.resize(kMaxNameLength);
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  ctx.values[index] = ValueEntry{lower, value, constant, false};
  return kSuccess;
}

}  // namespace

CommandResult CmdVar(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) {
    ListEntries(ctx, false);
    return kSuccess;
  }
  return Define(ctx, args, false);
}

CommandResult CmdConst(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) {
    ListEntries(ctx, true);
    return kSuccess;
  }
  return Define(ctx, args, true);
}

}  // namespace quorvant
