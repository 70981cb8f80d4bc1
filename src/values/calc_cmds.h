// The handlers of the value commands: variables and constants, let and print,
// the calculator families and the variable monitor.
#pragma once

#include "shell/dispatcher.h"

namespace quorvant {

// values/var_const.cpp
CommandResult CmdVar(Context& ctx, const CommandArgs& args);
CommandResult CmdConst(Context& ctx, const CommandArgs& args);
// values/let_print.cpp
CommandResult CmdLet(Context& ctx, const CommandArgs& args);
CommandResult CmdPrint(Context& ctx, const CommandArgs& args);
// values/bit_ops.cpp, values/arith.cpp (with inrange), values/string_ops.cpp:
// each family's commands by their name
CommandResult BitFamily(Context& ctx, const CommandArgs& args);
CommandResult ArithFamily(Context& ctx, const CommandArgs& args);
CommandResult StringFamily(Context& ctx, const CommandArgs& args);
// values/other_calc.cpp
CommandResult CmdAvg(Context& ctx, const CommandArgs& args);
CommandResult CmdProp(Context& ctx, const CommandArgs& args);
CommandResult CmdConv(Context& ctx, const CommandArgs& args);
CommandResult CmdAscii(Context& ctx, const CommandArgs& args);
// values/varmon.cpp
CommandResult CmdVarmon(Context& ctx, const CommandArgs& args);

}  // namespace quorvant
