// The varmon command.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdVarmon(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "varmon");
}

}  // namespace quorvant
