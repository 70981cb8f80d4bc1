// The interactive console (placeholder: plain line input only).
#include "shell/console_loop.h"

#include "script/scheduler.h"
#include "shell/dispatcher.h"

namespace quorvant {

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
  for (char c : text) {
    if (c == '<') {
      ctx.console.TextColor(highlight);
    } else if (c == '>') {
      ctx.console.TextColor(normal);
    } else {
      ctx.console.Write(std::string_view(&c, 1));
    }
  }
}

void ShowClock(Context&, int, int) {}

std::string Prompt(const Context& ctx) { return "QUORV|" + ctx.tables.projectName + ">"; }

void ShowMonitoredVariables(Context&) {}

void ConsoleLoop(Context& ctx) {
  if (ctx.runMode == kInteractive) ctx.console.WriteLine("Quorvant v0.1");
  for (;;) {
    ctx.console.Write(Prompt(ctx));
    std::string line;
    for (;;) {
      if (ctx.console.InputEnded()) line = "exit";
      if (line == "exit" && ctx.console.InputEnded()) break;
      int key = ctx.console.ReadKey();
      if (ctx.console.InputEnded() && key == kKeyEsc) {
        line = "exit";
        break;
      }
      if (key == kKeyEnter) break;
      if (key == 0) {
        ctx.console.ReadKey();
        continue;
      }
      if (key == kKeyBackspace) {
        if (!line.empty()) line.pop_back();
      } else if (key == kKeyEsc) {
        line.clear();
      } else {
        line += static_cast<char>(key == kKeyTab ? ' ' : key);
      }
    }
    ctx.console.WriteLine(line);
    ctx.history.Add(line);
    Dispatch(ctx, line);
    ShowMonitoredVariables(ctx);
    if (line == "exit") return;
  }
}

void StartFullScreen(Context& ctx) { ConsoleLoop(ctx); }

}  // namespace quorvant
