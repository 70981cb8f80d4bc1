// The interactive console: prompt, line input with hotkeys and history, the
// variable monitor row and the full-screen layout with its clock.
#include "shell/console_loop.h"

#include <algorithm>
#include <cstdio>

#include "script/scheduler.h"
#include "shell/dispatcher.h"

namespace quorvant {

namespace {

constexpr int kPollMs = 25;
constexpr int kNoKey = -1;

struct HotKey {
  int scan;
  const char* line;
  bool execute;      // function keys run the line at once; Alt keys add a blank
  bool withProject;  // a blank and the project name follow
};

constexpr HotKey kHotKeys[] = {
    {scan::kAltC, "conv", false, false},      {scan::kAltE, "expreg", false, false},
    {scan::kAltG, "get", false, false},       {scan::kAltI, "impreg", false, false},
    {scan::kAltL, "let", false, false},       {scan::kAltM, "varmon", false, false},
    {scan::kAltP, "print", false, false},     {scan::kAltR, "read", false, false},
    {scan::kAltS, "set", false, false},       {scan::kAltT, "reset", false, false},
    {scan::kAltW, "write", false, false},     {scan::kF1, "help", true, false},
    {scan::kF2, "savecfg", true, true},       {scan::kF3, "loadcfg", true, true},
    {scan::kF4, "savereg", true, true},       {scan::kF5, "loadreg", true, true},
    {scan::kF6, "dump", true, true},          {scan::kF7, "sercons", true, false},
    {scan::kF8, "cls", true, false},          {scan::kF9, "echo swap", true, false},
    {scan::kF10, "exit", true, false},        {scan::kF11, "list", true, false},
    {scan::kF12, "run", true, false},
};

// Screen columns of UTF-8 text: bytes 10xxxxxx continue a character.
bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int Columns(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return !Continues(c); }));
}

// The text cut after `room` columns; with `markup` the "<" and ">" take none.
std::string_view HeadColumns(std::string_view text, int room, bool markup = false) {
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Continues(text[i]) || (markup && (text[i] == '<' || text[i] == '>'))) continue;
    if (used++ == room) return text.substr(0, i);
  }
  return text;
}

// The last `room` columns of the text.
std::string_view TailColumns(std::string_view text, int room) {
  int used = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (Continues(text[i])) continue;
    if (++used == room) return text.substr(i);
  }
  return text;
}

// The prompt and the line as they fit the row: a line longer than the room
// after the prompt shows its end, so the typing stays in view.
void RedrawRow(Context& ctx, const std::string& line) {
  std::string prompt = Prompt(ctx);
  int room = std::max(1, ctx.screenWidth - 1 - Columns(prompt));
  WriteAt(ctx, 1, ctx.console.WhereY(), true, prompt + std::string(TailColumns(line, room)));
}

void WaitForKey(Context& ctx, bool idle) {
  for (;;) {
    if (ctx.runMode == kFullScreen)
      ShowClock(ctx, ctx.settings.foregroundColor, ctx.settings.backgroundColor);
    // The scheduler starts a script only before the first key of a line.
    if (idle) CheckSchedule(ctx);
    if (ctx.console.KeyPressed()) return;
    ctx.mqtt.Wait(ctx.clock, kPollMs);  // the broker is served while the prompt waits
  }
}

// Applies an extended key to the line. Returns the key the editing goes on
// with: a blank after an Alt word, Enter after a function key, else kNoKey.
int ExtendedKey(Context& ctx, int code, std::string& line) {
  for (const HotKey& hot : kHotKeys) {
    if (hot.scan != code) continue;
    line = hot.line;
    if (hot.withProject) line += " " + ctx.tables.projectName;
    return hot.execute ? kKeyEnter : ' ';
  }
  CommandHistory& h = ctx.history;
  if (code == scan::kUp && h.histitem > 0) {
    line = h.lines[--h.histitem];
  } else if (code == scan::kDown && h.histitem + 1 < h.histlast &&
             !h.lines[h.histitem + 1].empty()) {
    // Down stops at the newest line; it never goes back to an empty line.
    line = h.lines[++h.histitem];
  }
  return kNoKey;
}

// Backspace removes the last character, all bytes of it.
void RemoveLastCharacter(std::string& line) {
  if (line.empty()) return;
  size_t i = line.size() - 1;
  while (i > 0 && Continues(line[i]) && line.size() - i < 4) --i;
  if (static_cast<unsigned char>(line[i]) >= 0xC0 && i + 1 < line.size())
    line.resize(i);
  else
    line.pop_back();
}

void EditLine(int key, std::string& line) {
  switch (key) {
    case kNoKey:
      return;
    case kKeyBackspace:
      RemoveLastCharacter(line);
      return;
    case kKeyEsc:
      line.clear();
      return;
    default:
      // A command line holds 255 characters; what does not fit is dropped
      // (quietly: a pasted text would otherwise ring once per character).
      if (line.size() < kMaxLineLength) line += static_cast<char>(key == kKeyTab ? ' ' : key);
      return;
  }
}

// Enter: history, the line on screen, Dispatch, the monitor. True for "exit".
bool SubmitLine(Context& ctx, const std::string& line) {
  Console& con = ctx.console;
  ctx.history.Add(line);
  if (con.IsTerminal())
    RedrawRow(ctx, line);  // a function key has just replaced the line
  else
    con.Write(line);  // the transcript shows the line once, after the prompt
  con.NewLine();
  Dispatch(ctx, line);
  ShowMonitoredVariables(ctx);
  return line == "exit";
}

}  // namespace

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
  // A transcript gains nothing from a time written every second.
  if (ctx.runMode != kFullScreen || !con.IsTerminal()) return;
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

std::string Prompt(const Context& ctx) { return "QUORV|" + ctx.tables.projectName + ">"; }

void ShowMonitoredVariables(Context& ctx) {
  if (!ctx.varmonOn) return;
  std::string row;
  for (int i = 0; i < kValueEntries; ++i) {
    const ValueEntry& e = ctx.values[i];
    if (!e.isConstant && e.monitored && !e.name.empty()) row += " " + e.name + "=" + UnescapeBlanks(e.value) + " ";
  }
  Console& con = ctx.console;
  if (!con.IsTerminal()) {
    if (con.WhereX() > 1) con.NewLine();
    con.WriteLine(row);
    return;
  }
  int x = con.WhereX(), y = con.WhereY();
  con.GotoXY(1, 1);
  con.TextColor(ctx.settings.varmonColor);
  // The last column stays free, so the row never wraps into the next one.
  con.Write(HeadColumns(row, ctx.screenWidth - 1));
  con.ClearToEol();
  con.TextColor(ctx.settings.foregroundColor);
  con.GotoXY(x, y);
}

void ClampHistory(CommandHistory& history) {
  history.histlast = std::clamp(history.histlast, 0, kHistorySlots);
  history.histitem = std::clamp(history.histitem, 0, history.histlast);
}

void ConsoleLoop(Context& ctx) {
  Console& con = ctx.console;
  if (ctx.runMode == kInteractive) con.WriteLine("Quorvant v0.1");
  for (;;) {
    ClampHistory(ctx.history);
    if (ctx.runMode == kFullScreen) {
      con.TextColor(ctx.settings.foregroundColor);
      con.TextBackground(ctx.settings.backgroundColor);
    }
    con.Write(Prompt(ctx));
    std::string line;
    bool typing = false;
    for (;;) {
      WaitForKey(ctx, !typing);
      if (con.InputEnded()) {
        // The end of input is "exit". A piped last line without its line end
        // runs first; half a line typed at a terminal that went away does not.
        if (line.empty() || con.Interactive()) line = "exit";
        break;
      }
      typing = true;
      int key = con.ReadKey();
      if (key == 0) {
        WaitForKey(ctx, false);
        key = ExtendedKey(ctx, con.ReadKey(), line);
      }
      if (key == kKeyEnter) break;
      EditLine(key, line);
      if (con.IsTerminal()) RedrawRow(ctx, line);
    }
    if (SubmitLine(ctx, line)) return;
  }
}

void StartFullScreen(Context& ctx) {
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
  ConsoleLoop(ctx);
  con.Window(1, 1, w, h);
  con.TextBackground(0);
  con.TextColor(7);
  con.ClearWindow();
}

}  // namespace quorvant
