// The screen operations every part shares: text measured in columns, writing
// at a place, the full-screen layout with its clock, and following the
// window's size.
#pragma once

#include <string_view>

#include "shell/context.h"

namespace quorvant {

// Screen columns of UTF-8 text: bytes 10xxxxxx continue a character.
bool ContinuesCharacter(char c);
int Columns(std::string_view text);
// The text cut after `room` columns; with `markup` the "<" and ">" take none.
std::string_view HeadColumns(std::string_view text, int room, bool markup = false);

// The smallest window the program lays out its screens in.
constexpr int kMinScreenWidth = 80;
constexpr int kMinScreenHeight = 25;

// Captures the console size; true when it is at least the minimum.
bool CheckTerminalSize(Context& ctx, int minWidth, int minHeight);
// True when the context's window size is at least the minimum.
bool LargeEnough(const Context& ctx);
// Moves to the column and row of the current window, clears the rest of the
// row when asked, and writes the text.
void WriteAt(Context& ctx, int column, int row, bool clear, std::string_view text);
// Writes the text in `normal` colour; "<" switches to `highlight` and ">"
// back, and neither is written.
void WriteMarkup(Context& ctx, int normal, int highlight, std::string_view text);
// Full-screen mode on a terminal: the time of day at the right end of screen
// row 1 in the inverted colours, drawn when the second has changed.
void ShowClock(Context& ctx, int foreground, int background);
// The full-screen layout: the title bar, the key bar and the cleared working
// window between them (once the window has the minimum size).
void DrawFullScreen(Context& ctx);
// After the window changed its size, at the prompt and in a listing: the new
// size, and in full-screen mode (once the window has the minimum size) the
// layout drawn again for it with the text the working window showed.
void AdoptWindowSize(Context& ctx);
// The same for a view that goes on while the window is too small (a poll):
// true when it has the minimum size, the full-screen layout drawn again and
// the window left to the view to draw; else the size message is shown.
bool FollowWindowSize(Context& ctx);
// The window a view draws in, as the run mode has it: the full-screen layout
// drawn anew (once the window has the minimum size), else the whole screen
// in the colours of the settings.
void WindowForView(Context& ctx);
// Says on the whole screen that the window is too small; what the screen
// showed before is kept for when it grows.
void ShowSizeMessage(Context& ctx);
// While the window is smaller than the minimum: says so on the screen and
// waits for it to grow. False when the program is asked to stop meanwhile.
bool WaitForMinimumSize(Context& ctx, int minWidth, int minHeight);

}  // namespace quorvant
