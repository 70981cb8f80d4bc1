// The prompt loop and the full-screen mode around it.
#pragma once

#include <string>

#include "shell/context.h"

namespace quorvant {

std::string Prompt(const Context& ctx);
// Returns when "exit" was entered, the input ended or a stop was requested.
void ConsoleLoop(Context& ctx);
void StartFullScreen(Context& ctx);

}  // namespace quorvant
