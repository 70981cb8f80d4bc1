// Program configuration, color and echo.
#include "files/program_config.h"

#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

std::string ProgramConfigPath(const Context& ctx) {
  // No separator is added here, so programDirectory must already end in one: "/tmp/q/" gives
  // "/tmp/q/settings/quorvant.ini", while "/tmp/q" would give "/tmp/qsettings/quorvant.ini".
  return ctx.programDirectory + "settings/quorvant.ini";
}

void LoadProgramConfig(Context&) {}
void SaveProgramConfig(Context&) {}

CommandResult CmdColor(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "color"); }
CommandResult CmdEcho(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "echo"); }

}  // namespace quorvant
