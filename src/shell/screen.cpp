// The screen operations every part shares: text by columns, writing at a
// place, the full-screen layout with its clock, and following the window's
// size.
#include "shell/screen.h"

#include <algorithm>
#include <cstdio>

namespace quorvant {

namespace {

// How often a window below the minimum size is looked at again.
constexpr int kResizePollMs = 25;

}  // namespace

bool ContinuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int Columns(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return !ContinuesCharacter(c); }));
}

std::string_view HeadColumns(std::string_view text, int room, bool markup) {
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ContinuesCharacter(text[i]) || (markup && (text[i] == '<' || text[i] == '>'))) continue;
    if (used++ == room) return text.substr(0, i);
  }
  return text;
}

bool LargeEnough(const Context& ctx) {
  return ctx.screenWidth >= kMinScreenWidth && ctx.screenHeight >= kMinScreenHeight;
}

bool CheckTerminalSize(Context& ctx, int minWidth, int minHeight) {
  ctx.screenWidth = ctx.console.Width();
  ctx.screenHeight = ctx.console.Height();
  return ctx.screenWidth >= minWidth && ctx.screenHeight >= minHeight;
}

void WriteAt(Context& ctx, int column, int row, bool clear, std::string_view text) {
  ctx.console.GotoXY(column, row);
  if (clear) ctx.console.ClearToEol();
  ctx.console.Write(text);
}

void WriteMarkup(Context& ctx, int normal, int highlight, std::string_view text) {
  ctx.console.TextColor(normal);
  while (!text.empty()) {
    size_t mark = text.find_first_of("<>");
    ctx.console.Write(text.substr(0, mark));
    if (mark == std::string_view::npos) break;
    ctx.console.TextColor(text[mark] == '<' ? highlight : normal);
    text.remove_prefix(mark + 1);
  }
}

void ShowClock(Context& ctx, int foreground, int background) {
  Console& con = ctx.console;
  // A transcript gains nothing from a time written every second, and a
  // window too small shows its message only.
  if (ctx.runMode != kFullScreen || !con.IsTerminal() || !LargeEnough(ctx)) return;
  LocalTime now = ctx.clock.Now();
  int stamp = (now.hour * 60 + now.minute) * 60 + now.second;
  if (stamp == ctx.clockShown) return;
  ctx.clockShown = stamp;
  int w = ctx.screenWidth, h = ctx.screenHeight;
  int x = con.WhereX(), y = con.WhereY();
  con.Window(1, 1, w, 2);
  con.TextColor(background);
  con.TextBackground(foreground);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  WriteAt(ctx, w - 8, 1, false, text);
  con.TextColor(foreground);
  con.TextBackground(background);
  con.Window(1, 2, w, h - 1);
  con.GotoXY(x, y);
}

namespace {

// The title bar, the key bar and the cleared working window between them.
void DrawLayout(Context& ctx) {
  Console& con = ctx.console;
  int w = ctx.screenWidth, h = ctx.screenHeight;
  con.Window(1, 1, w, h);
  con.TextBackground(7);
  con.TextColor(0);
  con.ClearWindow();
  WriteAt(ctx, 1, 1, true, " Quorvant v0.1");
  const std::string& subtitle = ctx.Text(kMsg02);
  int column = std::max(1, w / 2 - Columns(subtitle) / 2);
  // Texts stop before the last column: a character there would make the
  // terminal wrap or scroll.
  WriteAt(ctx, column, 1, false, HeadColumns(subtitle, w - column));
  con.GotoXY(2, h);
  WriteMarkup(ctx, 0, 4, HeadColumns(ctx.Text(kMsg01), w - 2, true));
  con.Window(1, 2, w, h - 1);
  con.TextBackground(ctx.settings.backgroundColor);
  con.TextColor(ctx.settings.foregroundColor);
  con.ClearWindow();
  ctx.clockShown = -1;
}

void TakeNewSize(Context& ctx) {
  ctx.screenWidth = ctx.console.Width();
  ctx.screenHeight = ctx.console.Height();
}

}  // namespace

void AdoptWindowSize(Context& ctx) {
  TakeNewSize(ctx);
  if (ctx.runMode != kFullScreen) return;  // the terminal keeps what it shows
  if (!WaitForMinimumSize(ctx, kMinScreenWidth, kMinScreenHeight)) return;
  DrawLayout(ctx);
  ctx.console.ShowKeptText();
}

bool FollowWindowSize(Context& ctx) {
  TakeNewSize(ctx);
  if (!LargeEnough(ctx)) {
    ShowSizeMessage(ctx);
    return false;
  }
  WindowForView(ctx);
  return true;
}

void WindowForView(Context& ctx) {
  Console& con = ctx.console;
  // The view draws itself anew: what the window showed is not needed.
  con.DropKeptText();
  if (ctx.runMode == kFullScreen) {
    DrawFullScreen(ctx);
  } else {
    con.Window(1, 1, ctx.screenWidth, ctx.screenHeight);
    con.TextColor(ctx.settings.foregroundColor);
    con.TextBackground(ctx.settings.backgroundColor);
  }
}

void ShowSizeMessage(Context& ctx) {
  Console& con = ctx.console;
  con.HoldKeptText();
  con.Window(1, 1, ctx.screenWidth, ctx.screenHeight);
  con.TextBackground(0);
  con.TextColor(7);
  con.ClearWindow();
  con.Write(HeadColumns(ctx.Text(kErr99), ctx.screenWidth - 1));
}

bool WaitForMinimumSize(Context& ctx, int minWidth, int minHeight) {
  Console& con = ctx.console;
  bool told = false;
  while (ctx.screenWidth < minWidth || ctx.screenHeight < minHeight) {
    if (con.StopRequested()) return false;
    if (!told) {
      ShowSizeMessage(ctx);
      told = true;
    }
    ctx.clock.Delay(kResizePollMs);
    if (con.TakeResize()) {
      TakeNewSize(ctx);
      told = false;
    }
  }
  return true;
}

void DrawFullScreen(Context& ctx) {
  if (!WaitForMinimumSize(ctx, kMinScreenWidth, kMinScreenHeight)) return;
  DrawLayout(ctx);
}

}  // namespace quorvant
