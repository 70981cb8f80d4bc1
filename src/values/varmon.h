// The variable monitor: the marked variables drawn after every command.
#pragma once

#include "shell/context.h"

namespace quorvant {

// The monitored variables: on a terminal in row 1 of the window, in plain
// mode as a line of their own. Nothing while the monitor is off.
void ShowMonitoredVariables(Context& ctx);

}  // namespace quorvant
