// The interactive console: prompt, line input with hotkeys, history and
// completion, the variable monitor row after each line, and the full-screen
// mode around it (its layout and clock are shell/screen.h's).
#include "app/console_loop.h"

#include <algorithm>

#include "app/completion.h"
#include "modbus/commands/waits.h"
#include "script/scheduler.h"
#include "shell/dispatcher.h"
#include "shell/history.h"
#include "shell/line_editor.h"
#include "shell/screen.h"
#include "values/varmon.h"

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

// The last `room` columns of the text.
std::string_view TailColumns(std::string_view text, int room) {
  int used = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (ContinuesCharacter(text[i])) continue;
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

enum class Wait { kKey, kResized, kStop };

Wait WaitForKey(Context& ctx, bool idle) {
  for (;;) {
    // exit CODE in a script the scheduler ran ends the loop as a stop does.
    if (ctx.console.StopRequested() || ctx.exitCode) return Wait::kStop;
    if (ctx.console.TakeResize()) {
      AdoptWindowSize(ctx);
      return Wait::kResized;
    }
    if (ctx.runMode == kFullScreen)
      ShowClock(ctx, ctx.settings.foregroundColor, ctx.settings.backgroundColor);
    // The scheduler starts a script only before the first key of a line.
    if (idle) CheckSchedule(ctx);
    if (ctx.console.KeyPressed()) return Wait::kKey;
    // The broker is served and an idle port closed while the prompt waits.
    WaitForInput(ctx, int64_t{kPollMs} * 1000);
  }
}

// Applies an extended key to the line. Returns the key the editing goes on
// with: a blank after an Alt word, Enter after a function key, else kNoKey.
int ExtendedKey(Context& ctx, int code, std::string& line) {
  for (const HotKey& hot : kHotKeys) {
    if (hot.scan != code) continue;
    line = hot.line;
    if (hot.withProject) line += " " + ctx.projectName;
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
  while (i > 0 && ContinuesCharacter(line[i]) && line.size() - i < 4) --i;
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

// Control keys of the terminal line input (the byte a Ctrl+letter sends).
constexpr int Ctrl(char letter) { return letter - 'a' + 1; }

// The line typed by a person: the usual shell keys edit it with a cursor
// inside it, Tab completes, Ctrl-R searches the history. Control characters
// are never part of the line.
class TerminalLine {
 public:
  explicit TerminalLine(Context& ctx) : ctx_(ctx) {}

  // Reads keys until Enter. False when the program is asked to stop.
  bool Read(std::string& line) {
    bool typing = false;
    for (;;) {
      Wait wait = WaitForKey(ctx_, !typing);
      if (wait == Wait::kStop) return false;
      if (wait == Wait::kResized) {
        Redraw();
        continue;
      }
      Console& con = ctx_.console;
      if (con.InputEnded()) {
        // Keys that ended (a terminal that went away): the end is "exit";
        // a half-typed line is not run.
        line = "exit";
        return true;
      }
      typing = true;
      int key = con.ReadKey();
      bool enter = false;
      if (key == 0) {
        if (WaitForKey(ctx_, false) == Wait::kStop) return false;
        enter = Extended(con.ReadKey());
      } else if (searching_) {
        enter = SearchKey(key);
      } else {
        enter = Plain(key);
      }
      if (enter) {
        line = editor_.Text();
        return true;
      }
      Redraw();
    }
  }

 private:
  void Redraw() {
    Console& con = ctx_.console;
    if (!con.IsTerminal()) return;
    std::string prompt = searching_ ? ctx_.Text(kHlp05) + query_ + ctx_.Text(kHlp06) : Prompt(ctx_);
    int promptColumns = Columns(prompt);
    int room = std::max(1, ctx_.screenWidth - 1 - promptColumns);
    LineEditor::View view = editor_.Visible(room);
    int row = con.WhereY();
    WriteAt(ctx_, 1, row, true, prompt + std::string(view.text));
    con.GotoXY(std::min(ctx_.screenWidth, promptColumns + 1 + view.cursorColumn), row);
  }

  // True for Enter.
  bool Plain(int key) {
    switch (key) {
      case kKeyEnter: return true;
      case kKeyEsc: editor_.Set(""); break;
      case kKeyBackspace: editor_.Backspace(); break;
      case kKeyTab: Complete(); break;
      case Ctrl('a'): editor_.Home(); break;
      case Ctrl('b'): editor_.Left(); break;
      case Ctrl('d'): editor_.Delete(); break;
      case Ctrl('e'): editor_.End(); break;
      case Ctrl('f'): editor_.Right(); break;
      case Ctrl('k'): editor_.KillToEnd(); break;
      case Ctrl('u'): editor_.KillToStart(); break;
      case Ctrl('w'): editor_.KillWordBefore(); break;
      case Ctrl('p'): return Extended(scan::kUp);
      case Ctrl('n'): return Extended(scan::kDown);
      case Ctrl('l'):
        ctx_.console.ClearWindow();
        break;
      case Ctrl('r'): StartSearch(); break;
      default:
        // Other control keys do nothing; a character that does not fit
        // into the 255 of a command line is dropped.
        if (key >= 0x20 && key != 0x7F && key <= 0xFF) {
          char c = static_cast<char>(key);
          editor_.Insert(std::string_view(&c, 1));
        }
        break;
    }
    return false;
  }

  // An extended key; true for Enter (a function key runs its line).
  bool Extended(int code) {
    if (searching_) EndSearch(true);
    switch (code) {
      case scan::kLeft: editor_.Left(); return false;
      case scan::kRight: editor_.Right(); return false;
      case scan::kHome: editor_.Home(); return false;
      case scan::kEnd: editor_.End(); return false;
      case scan::kDel: editor_.Delete(); return false;
      case scan::kCtrlLeft: editor_.WordLeft(); return false;
      case scan::kCtrlRight: editor_.WordRight(); return false;
      default: break;
    }
    std::string text = editor_.Text();
    int next = ExtendedKey(ctx_, code, text);
    if (text != editor_.Text() || code == scan::kUp || code == scan::kDown) editor_.Set(text);
    if (next == ' ') editor_.Insert(" ");
    return next == kKeyEnter;
  }

  void Complete() {
    Completion c = CompleteWord(ctx_, editor_.Head());
    std::string_view word = editor_.Head().substr(c.wordStart);
    if (c.candidates.empty()) {
      ctx_.console.Beep();
      return;
    }
    if (c.candidates.size() == 1) {
      std::string done = c.candidates[0];
      bool nextIsBlank = editor_.Cursor() < editor_.Text().size() &&
                         editor_.Text()[editor_.Cursor()] == ' ';
      if (done.back() != '/' && !nextIsBlank) done += ' ';
      editor_.ReplaceBeforeCursor(c.wordStart, done);
      return;
    }
    // Several: as far as they agree, and the list of them under the line.
    std::string common = CommonPrefix(c.candidates);
    if (common.size() > word.size()) editor_.ReplaceBeforeCursor(c.wordStart, common);
    ListCandidates(c.candidates);
  }

  // The candidates in columns under the line; the prompt follows below them.
  void ListCandidates(const std::vector<std::string>& candidates) {
    Console& con = ctx_.console;
    int widest = 0;
    for (const std::string& c : candidates) widest = std::max(widest, Columns(c));
    int cell = widest + 2;
    int perRow = std::max(1, (ctx_.screenWidth - 1) / cell);
    con.NewLine();
    std::string row;
    int inRow = 0;
    for (const std::string& c : candidates) {
      row += c;
      if (++inRow == perRow) {
        con.WriteLine(HeadColumns(row, ctx_.screenWidth - 1));
        row.clear();
        inRow = 0;
      } else {
        row += std::string(static_cast<size_t>(cell - Columns(c)), ' ');
      }
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!row.empty()) con.WriteLine(HeadColumns(row, ctx_.screenWidth - 1));
    // A transcript gets the prompt again; a terminal redraws the row.
    if (!con.IsTerminal()) con.Write(Prompt(ctx_));
  }

  void StartSearch() {
    if (!searching_) {
      searching_ = true;
      saved_ = editor_.Text();
      query_.clear();
      match_ = ctx_.history.histlast;
      return;
    }
    // Ctrl-R again: the next older line that holds the text.
    Search(match_ - 1);
  }

  // From slot `from` down to the oldest; the line found, or a bell.
  void Search(int from) {
    const CommandHistory& h = ctx_.history;
    for (int i = std::min(from, h.histlast - 1); i >= 0 && !query_.empty(); --i) {
      size_t at = h.lines[i].find(query_);
      if (at == std::string::npos) continue;
      match_ = i;
      editor_.Set(h.lines[i]);
      editor_.SetCursor(at);
      return;
    }
    if (!query_.empty()) ctx_.console.Beep();
  }

  void EndSearch(bool keep) {
    searching_ = false;
    if (!keep) {
      editor_.Set(saved_);
      return;
    }
    if (match_ < ctx_.history.histlast) ctx_.history.histitem = match_;
    editor_.End();
  }

  // A key while searching; true for Enter.
  bool SearchKey(int key) {
    switch (key) {
      case Ctrl('r'): StartSearch(); return false;
      case Ctrl('g'):
      case kKeyEsc: EndSearch(false); return false;
      case kKeyBackspace:
        if (!query_.empty()) {
          query_.pop_back();
          while (!query_.empty() && (static_cast<unsigned char>(query_.back()) & 0xC0) == 0x80)
            query_.pop_back();
          if (!query_.empty() && static_cast<unsigned char>(query_.back()) >= 0xC0)
            query_.pop_back();
        }
        if (query_.empty()) editor_.Set(saved_);
        Search(ctx_.history.histlast - 1);
        return false;
      default:
        if (key >= 0x20 && key != 0x7F && key <= 0xFF) {
          if (query_.size() < kMaxLineLength) query_ += static_cast<char>(key);
          Search(match_);
          return false;
        }
        // Any other key takes the line found and does its own work.
        EndSearch(true);
        return Plain(key);
    }
  }

  Context& ctx_;
  LineEditor editor_;
  bool searching_ = false;
  std::string query_;
  std::string saved_;  // the line before the search
  int match_ = 0;      // the slot found, histlast while none
};

// Enter: history, the line on screen, Dispatch, the monitor. True for "exit"
// and for exit CODE.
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
  return line == "exit" || ctx.exitCode;
}

}  // namespace

std::string Prompt(const Context& ctx) { return "QUORV|" + ctx.projectName + ">"; }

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
    if (con.Interactive()) {
      TerminalLine input(ctx);
      if (!input.Read(line)) return;
    } else {
      bool typing = false;
      for (;;) {
        Wait wait = WaitForKey(ctx, !typing);
        if (wait == Wait::kStop) return;
        if (wait == Wait::kResized) {
          if (con.IsTerminal()) RedrawRow(ctx, line);
          continue;
        }
        if (con.InputEnded()) {
          // The end of input is "exit". A piped last line without its line end
          // runs first.
          if (line.empty()) line = "exit";
          break;
        }
        typing = true;
        int key = con.ReadKey();
        if (key == 0) {
          if (WaitForKey(ctx, false) == Wait::kStop) return;
          key = ExtendedKey(ctx, con.ReadKey(), line);
        }
        if (key == kKeyEnter) break;
        EditLine(key, line);
        if (con.IsTerminal()) RedrawRow(ctx, line);
      }
    }
    if (SubmitLine(ctx, line)) return;
    if (con.StopRequested()) return;
  }
}

void StartFullScreen(Context& ctx) {
  Console& con = ctx.console;
  DrawFullScreen(ctx);
  ConsoleLoop(ctx);
  con.Window(1, 1, ctx.screenWidth, ctx.screenHeight);
  con.TextBackground(0);
  con.TextColor(7);
  con.ClearWindow();
}

}  // namespace quorvant
