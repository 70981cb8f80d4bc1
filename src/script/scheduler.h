// The time-of-day scheduler of the loaded script, and the date text that
// date and the application log share.
#pragma once

#include <string>

#include "shell/context.h"

namespace quorvant {

// Called by the console loop while it waits for the first key of a line.
void CheckSchedule(Context& ctx);

// "2024.2.11. 09:05:00": date fields without leading zeros, time fields as
// two digits.
std::string DateTimeText(const LocalTime& t);

}  // namespace quorvant
