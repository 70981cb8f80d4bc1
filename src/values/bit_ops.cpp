// The bit commands, one handler selected by the command index.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult BitFamily(Context& ctx, const CommandArgs& args) {
  return NotAvailable(ctx, kCommandTable[args.index].word);
}

}  // namespace quorvant
