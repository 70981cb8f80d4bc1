// The prompt loop, the full-screen layout and the shared screen operations.
#pragma once

#include <string_view>

#include "shell/context.h"

namespace quorvant {

bool CheckTerminalSize(Context& ctx, int minWidth, int minHeight);
void WriteAt(Context& ctx, int column, int row, bool clear, std::string_view text);
void WriteMarkup(Context& ctx, int normal, int highlight, std::string_view text);
void ShowClock(Context& ctx, int foreground, int background);
std::string Prompt(const Context& ctx);
void ShowMonitoredVariables(Context& ctx);
void ConsoleLoop(Context& ctx);
void StartFullScreen(Context& ctx);

}  // namespace quorvant
