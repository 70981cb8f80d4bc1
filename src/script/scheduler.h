// The time-of-day scheduler of the loaded script.
#pragma once

#include "shell/context.h"

namespace quorvant {

// Called by the console loop while it waits for the first key of a line.
void CheckSchedule(Context& ctx);

}  // namespace quorvant
