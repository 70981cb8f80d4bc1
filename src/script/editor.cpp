// edit: changes the loaded script in place, one line at a time, on one screen
// row. The row shows the line number and the position in inverse colours,
// then a field of the line's text from the left column to the right column.
#include <algorithm>

#include "modbus/commands/waits.h"
#include "script/script_buffer.h"
#include "script/script_cmds.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr int kLeftColumn = 10;
// The longest line the editor makes; a longer line loaded from a file can
// still be overwritten and shortened.
constexpr int kMaxEditLength = 255;
constexpr int kPageLines = 10;
// How often the editor looks at the clock while it waits for a key.
constexpr int64_t kLookUs = 25'000;
constexpr int kWordSteps = 10;

class LineEditor {
 public:
  LineEditor(Context& ctx, int line)
      : ctx_(ctx), line_(line), right_(ctx.screenWidth - 1), cursor_(kLeftColumn) {}

  void Run(int row) {
    for (;;) {
      Draw(row);
      int key = WaitKey(row);
      if (key == kKeyEsc) return;
      if (key == 0)
        ActExtended(ctx_.console.ReadKey());
      else
        Overwrite(static_cast<char>(key));
    }
  }

 private:
  std::string& Text() { return ctx_.script.buffer.lines[line_ - 1]; }
  int Length() { return static_cast<int>(Text().size()); }
  int Position() const { return cursor_ - kLeftColumn + 1 + scroll_; }
  int FieldWidth() const { return right_ - kLeftColumn + 1; }

  void Draw(int row) {
    const ProgramSettings& s = ctx_.settings;
    ctx_.console.TextColor(s.backgroundColor);
    ctx_.console.TextBackground(s.foregroundColor);
    WriteAt(ctx_, 1, row, false, PadLeftZeros(4, std::to_string(line_)));
    WriteAt(ctx_, 6, row, false, PadLeftZeros(3, std::to_string(Position())));
    ctx_.console.TextColor(s.foregroundColor);
    ctx_.console.TextBackground(s.backgroundColor);
    std::string field;
    if (scroll_ < Length()) field = Text().substr(scroll_, FieldWidth());
    // Control characters typed into the line would move the terminal's
    // cursor; they are shown as "?" and kept in the line as typed.
    for (char& c : field)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    WriteAt(ctx_, kLeftColumn, row, true, field);
  }

  int WaitKey(int row) {
    for (;;) {
      if (ctx_.runMode == kFullScreen)
        ShowClock(ctx_, ctx_.settings.foregroundColor, ctx_.settings.backgroundColor);
      ctx_.console.GotoXY(cursor_, row);
      if (ctx_.console.KeyPressed()) return ctx_.console.ReadKey();
      WaitForInput(ctx_, kLookUs);
    }
  }

  void StepLeft() {
    if (cursor_ == kLeftColumn && Position() > 1)
      --scroll_;
    else if (cursor_ > kLeftColumn)
      --cursor_;
  }

  void StepRight() {
    if (cursor_ == right_ && Position() < Length())
      ++scroll_;
    else if (cursor_ < right_)
      ++cursor_;
  }

  // A character beyond the end of the line is placed at its position and the
  // gap is filled with blanks, so typing works on an empty line too.
  void Overwrite(char c) {
    int pos = Position();
    if (pos > Length() && pos > kMaxEditLength) return;
    if (pos <= Length())
      Text()[pos - 1] = c;
    else
      Text() += std::string(pos - 1 - Length(), ' ') + c;
    StepRight();
  }

  void Insert() {
    int pos = Position();
    if (Length() >= kMaxEditLength || pos > kMaxEditLength) return;
    if (pos > Length()) Text().resize(pos - 1, ' ');
    Text().insert(Text().begin() + (pos - 1), ' ');
    StepRight();
  }

  void Delete() {
    int pos = Position();
    if (pos <= Length()) Text().erase(pos - 1, 1);
  }

  void ActExtended(int scanCode) {
    const int lineCount = ctx_.script.buffer.lineCount;
    switch (scanCode) {
      case scan::kIns: Insert(); break;
      case scan::kDel: Delete(); break;
      case scan::kLeft: StepLeft(); break;
      case scan::kRight: StepRight(); break;
      case scan::kCtrlLeft:
        for (int i = 0; i < kWordSteps; ++i) StepLeft();
        break;
      case scan::kCtrlRight:
        for (int i = 0; i < kWordSteps; ++i) StepRight();
        break;
      case scan::kCtrlHome:
        cursor_ = kLeftColumn;
        scroll_ = 0;
        break;
      case scan::kCtrlEnd:
        // Every step right moves the position while it is below the length.
        while (Position() < Length()) StepRight();
        break;
      case scan::kUp:
        if (line_ > 1) --line_;
        break;
      case scan::kDown:
        if (line_ < lineCount) ++line_;
        break;
      case scan::kPgUp: line_ = std::max(1, line_ - kPageLines); break;
      case scan::kPgDn:
        // Never backwards: a line above lineCount (given to edit) stays.
        if (line_ < lineCount) line_ = std::min(lineCount, line_ + kPageLines);
        break;
      case scan::kHome: line_ = 1; break;
      // An empty script has no line lineCount: line 1 then.
      case scan::kEnd: line_ = std::max(1, lineCount); break;
      default: break;
    }
  }

  Context& ctx_;
  int line_;  // 1 to 1024
  const int right_;
  int cursor_;
  int scroll_ = 0;
};

}  // namespace

CommandResult CmdEdit(Context& ctx, const CommandArgs& args) {
  if (!ctx.script.buffer.scriptLoaded) return Fail(ctx, kMsg38);
  // The line number is read literally.
  int line = args.p[1].empty() ? 1 : ReadInteger(args.p[1], -1);
  if (line < 1 || line > kScriptLines)
    return ParameterFailure(ctx, 1, " 1-" + std::to_string(kScriptLines));
  Say(ctx, kMsg39);
  Say(ctx, kMsg40);
  Say(ctx, kMsg41);
  ctx.console.NewLine();
  LineEditor editor(ctx, line);
  editor.Run(ctx.console.WhereY());
  ctx.console.NewLine();
  return kSuccess;
}

}  // namespace quorvant
