// The prompt loop, the full-screen layout and the shared screen operations.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

// Captures the console size; true when it is at least the minimum.
bool CheckTerminalSize(Context& ctx, int minWidth, int minHeight);
// Moves to the column and row of the current window, clears the rest of the
// row when asked, and writes the text.
void WriteAt(Context& ctx, int column, int row, bool clear, std::string_view text);
// Writes the text in `normal` colour; "<" switches to `highlight` and ">"
// back, and neither is written.
void WriteMarkup(Context& ctx, int normal, int highlight, std::string_view text);
// Full-screen mode on a terminal: the time of day at the right end of screen
// row 1 in the inverted colours, drawn when the second has changed.
void ShowClock(Context& ctx, int foreground, int background);
std::string Prompt(const Context& ctx);
// The monitored variables: on a terminal in row 1 of the window, in plain
// mode as a line of their own. Nothing while the monitor is off.
void ShowMonitoredVariables(Context& ctx);
// Brings histlast into 0-256 and histitem into 0-histlast.
void ClampHistory(CommandHistory& history);
// Returns when "exit" was entered or the input ended.
void ConsoleLoop(Context& ctx);
void StartFullScreen(Context& ctx);

}  // namespace quorvant
