// The program configuration file: colours, echo mode, serial port names and
// the command-line history, read at start and written at a normal end.
#pragma once

#include "shell/context.h"

namespace quorvant {

// ProgramDirectory + "settings/quorvant.ini".
std::string ProgramConfigPath(const Context& ctx);
void LoadProgramConfig(Context& ctx);
void SaveProgramConfig(Context& ctx);

}  // namespace quorvant
