// Terminal output with VT100/ANSI sequences and a cursor tracked in software.
#include "shell/terminal_console.h"

#include <algorithm>

namespace quorvant {

namespace {

// The PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, light
// gray) in the ANSI order (black, red, green, yellow, blue, magenta, cyan,
// white); 8-15 are the bright forms.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sequence takes the row first, the reverse of GotoXY's parameters.
std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Bytes 10xxxxxx continue a UTF-8 character and take no column of their own.
bool Continues(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Members are initialised in the order of their declaration: width_ and height_ must stay declared
// before right_ and bottom_, which copy the clamped sizes.
TerminalConsole::TerminalConsole(KeyInput& input, int fd, int width, int height)
    : StreamConsole(input, fd),
      width_(std::max(1, width)),
      height_(std::max(1, height)),
      right_(width_),
      bottom_(height_) {
  text_.Reset(width_, height_);
}

// Only sends the question, after telling the decoder to expect a report. EnsurePosition collects
// the answer when a position is first needed.
void TerminalConsole::AskCursorPosition(int timeoutMs) {
  Decoder().ExpectCursorReport();
  Emit("\x1b[6n");
  positionPending_ = true;
  askDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

void TerminalConsole::AssumeBottomRow() {
  positionPending_ = false;
  x_ = 1;
  y_ = height_;
  Emit(CursorTo(y_, x_));
}

void TerminalConsole::AwaitAnswers(int timeoutMs) {
  using Steady = std::chrono::steady_clock;
  // One deadline covers all outstanding reports; each pass waits only for the time that is left.
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  while (Decoder().ReportsWanted() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0 || !Decoder().AwaitCursorReport(static_cast<int>(left.count()))) break;
  }
}

void TerminalConsole::EnsurePosition() {
  if (!positionPending_) return;
  // Cleared before waiting, so each question is waited for once and a silent terminal does not
  // delay later calls.
  positionPending_ = false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      askDeadline_ - std::chrono::steady_clock::now());
  auto report = Decoder().AwaitCursorReport(static_cast<int>(std::max<int64_t>(0, left.count())));
  if (!report) {
    AssumeBottomRow();
    return;
  }
  // The report gives the row first, then the column. Clamping keeps the tracked cursor on the
  // screen when the terminal's size differs.
  y_ = std::clamp(report->first, 1, height_);
  x_ = std::clamp(report->second, 1, width_);
}

// Scrolls only on the window's last row. Below the window the cursor moves down without scrolling
// and stays put on the last screen row.
void TerminalConsole::LineFeed() {
  if (y_ == bottom_) {
    text_.Scroll(top_, bottom_);  // the scroll region moves up instead
    return;
  }
  if (y_ < height_) ++y_;
}

void TerminalConsole::Put(std::string& out, unsigned char c) {
  if (Continues(c)) {
    text_.Continue(static_cast<char>(c));
  } else {
    // The wrap is delayed as on the terminal: at width 80 the 80th character leaves x_ at 81, and
    // only the next one moves to column 1 of the following row.
    if (x_ > width_) {
      text_.MarkWrapped(y_);
      LineFeed();
      x_ = 1;
    }
    text_.Put(x_, y_, static_cast<char>(c), fg_, bg_);
    ++x_;
  }
  out += static_cast<char>(c);
}

void TerminalConsole::Write(std::string_view text) {
  if (text.empty()) return;
  EnsurePosition();
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\r\n";
        LineFeed();
        x_ = 1;
        break;
      case '\r':
        out += '\r';
        x_ = 1;
        break;
      case '\a':
        out += '\a';
        break;
      case '\b':
        // A delayed wrap counts as the last column: at width 80, x_ 81 steps back to 79.
        if (std::min(x_, width_) > 1) {
          x_ = std::min(x_, width_) - 1;
          out += '\b';
        }
        break;
      case '\t':
        // Tabs become spaces so that the tracked cells match the screen: from column 10, 7 spaces
        // lead to column 17.
        for (int n = 8 - (std::min(x_, width_) - 1) % 8; n > 0; --n) Put(out, ' ');
        break;
      default:
        // Other control characters (Esc above all) would be taken by the
        // terminal as commands: text from a device or a variable must not
        // move the cursor or reprogram the terminal.
        Put(out, c < 0x20 || c == 0x7F ? '?' : c);
        break;
    }
  }
  Emit(out);
}

// Coordinates are 1-based within the window and clamped to it: with columns 10 to 20, column 15
// becomes screen column 20. An explicit move makes a pending position answer unnecessary.
void TerminalConsole::GotoXY(int column, int row) {
  positionPending_ = false;
  x_ = left_ + std::clamp(column, 1, right_ - left_ + 1) - 1;
  y_ = top_ + std::clamp(row, 1, bottom_ - top_ + 1) - 1;
  Emit(CursorTo(y_, x_));
}

int TerminalConsole::WhereX() {
  EnsurePosition();
  // x_ may be one past the screen's edge, and the cursor may stand outside the window; both are
  // reported as the nearest window column.
  return std::clamp(std::min(x_, width_) - left_ + 1, 1, right_ - left_ + 1);
}

int TerminalConsole::WhereY() {
  EnsurePosition();
  return std::clamp(y_ - top_ + 1, 1, bottom_ - top_ + 1);
}

void TerminalConsole::Window(int left, int top, int right, int bottom) {
  left = std::clamp(left, 1, width_);
  right = std::clamp(right, 1, width_);
  top = std::clamp(top, 1, height_);
  bottom = std::clamp(bottom, 1, height_);
  if (left > right || top > bottom) return;
  bool wasSet = RegionSet();
  std::string out;
  // The terminal's scroll region knows only rows, so a change of columns alone sends no region
  // sequence.
  if (top != top_ || bottom != bottom_) {
    out = top == 1 && bottom == height_
              ? std::string("\x1b[r")
              : "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  // The cursor goes to the window's top left corner.
  positionPending_ = false;
  x_ = left_;
  y_ = top_;
  // Must follow the region sequence, which homes the terminal's cursor.
  out += CursorTo(y_, x_);
  Emit(out);
  if (RegionSet() != wasSet && onRegionChange) onRegionChange(RegionSet());
}

bool TerminalConsole::TakeResize() {
  if (pendingWidth_ <= 0 || pendingHeight_ <= 0) return false;
  bool wasSet = RegionSet();
  // Taken before Reset and the new bounds, while the old window still describes the text. With
  // holdKept_ set, the first copy survives further size changes until ShowKeptText or
  // DropKeptText.
  if (!holdKept_) kept_ = text_.Keep(top_, bottom_, x_, y_);
  text_.Reset(pendingWidth_, pendingHeight_);
  width_ = pendingWidth_;
  height_ = pendingHeight_;
  pendingWidth_ = pendingHeight_ = 0;
  left_ = top_ = 1;
  right_ = width_;
  bottom_ = height_;
  x_ = std::clamp(x_, 1, width_);
  y_ = std::clamp(y_, 1, height_);
  // Setting the region homes the cursor, so it is only reset when it was set.
  if (wasSet) {
    Emit("\x1b[r" + CursorTo(y_, x_));
    if (onRegionChange) onRegionChange(false);
  }
  return true;
}

void TerminalConsole::SetColours(int fg, int bg) {
  // The reset returns both colours to the terminal's own, so both are forgotten and the one still
  // wanted is sent again. Going from (7, 1) to (7, -1) sends the reset, then colour 7.
  if ((fg < 0 && fg_ >= 0) || (bg < 0 && bg_ >= 0)) {
    Emit("\x1b[0m");
    fg_ = bg_ = -1;
  }
  if (fg >= 0) TextColor(fg);
  if (bg >= 0) TextBackground(bg);
}

void TerminalConsole::DropKeptText() {
  kept_ = KeptText{};
  holdKept_ = false;
}

void TerminalConsole::ShowKeptText() {
  // Moved out first, so the store is emptied and the hold released even when there is nothing to
  // show.
  const KeptText kept = std::move(kept_);
  DropKeptText();
  if (kept.lines.empty()) return;
  LaidOutText laid = LayOut(kept, right_ - left_ + 1, bottom_ - top_ + 1);
  // What does not fit is where it would be had it scrolled out of the window.
  for (int r = 0; r < laid.first; ++r)
    text_.AddScrollBack(top_, bottom_, std::move(laid.rows[static_cast<size_t>(r)]),
                        laid.continues[static_cast<size_t>(r)]);
  const int fg = fg_, bg = bg_;
  for (int r = 0; r < laid.shown; ++r) {
    const size_t row = static_cast<size_t>(laid.first + r);
    GotoXY(1, r + 1);
    for (const Cell& cell : laid.rows[row]) {
      // Empty cells are written as spaces in the colours that were current before the redraw.
      if (cell.Empty()) {
        SetColours(fg, bg);
        Write(" ");
        continue;
      }
      SetColours(cell.fg, cell.bg);
      Write(cell.Text());
    }
    // Rows are placed with GotoXY, so Put does not mark the wrap itself. y_ is still this row even
    // when it is full, because the wrap is delayed.
    if (laid.continues[row]) text_.MarkWrapped(y_);
  }
  SetColours(fg, bg);
  // The laid-out cursor counts from 0, GotoXY from 1.
  GotoXY(laid.cursorColumn + 1, laid.cursorRow + 1);
}

void TerminalConsole::ClearWindow() {
  text_.Clear(left_, top_, right_, bottom_);
  std::string out;
  if (left_ == 1 && right_ == width_ && top_ == 1 && bottom_ == height_) {
    out = "\x1b[2J";
  } else {
    for (int row = top_; row <= bottom_; ++row) {
      out += CursorTo(row, left_);
      // Erasing to the end of the line would also wipe text right of a narrower window, so there
      // spaces fill just the window's columns.
      out += right_ == width_ ? std::string("\x1b[K") : std::string(right_ - left_ + 1, ' ');
    }
  }
  positionPending_ = false;
  x_ = left_;
  y_ = top_;
  out += CursorTo(y_, x_);
  Emit(out);
}

void TerminalConsole::ClearToEol() {
  EnsurePosition();
  // The terminal's cursor still stands on the last column here, so erasing would remove the
  // character just written.
  if (x_ > width_) return;  // the row is full up to the screen's edge
  text_.Clear(x_, y_, right_, y_);
  if (right_ == width_) {
    Emit("\x1b[K");
  } else if (x_ <= right_) {
    // Spaces move the cursor, so it is put back afterwards.
    Emit(std::string(right_ - x_ + 1, ' ') + CursorTo(y_, x_));
  }
}

// The order matters: the reset comes before the colours, since -1 has no sequence of its own, and
// the region before the cursor move, since setting it homes the cursor.
std::string TerminalConsole::Resynchronise() {
  std::string out = "\x1b[0m";
  if (fg_ >= 0) out += "\x1b[" + std::to_string((fg_ < 8 ? 30 : 90) + kAnsiColour[fg_ & 7]) + "m";
  if (bg_ >= 0) out += "\x1b[" + std::to_string(40 + kAnsiColour[bg_]) + "m";
  out += RegionSet() ? "\x1b[" + std::to_string(top_) + ";" + std::to_string(bottom_) + "r"
                     : std::string("\x1b[r");
  return out + CursorTo(y_, std::min(x_, width_));
}

// Keeps the low four bits and sends nothing for the current colour. Colour 12 is the bright form
// of 4, which maps to ANSI 1, so the code is 91.
void TerminalConsole::TextColor(int colour) {
  colour &= 15;
  if (colour == fg_) return;
  fg_ = colour;
  Emit("\x1b[" + std::to_string((colour < 8 ? 30 : 90) + kAnsiColour[colour & 7]) + "m");
}

void TerminalConsole::TextBackground(int colour) {
  // Backgrounds have no bright forms here: 9 becomes 1, sent as 44.
  colour &= 7;
  if (colour == bg_) return;
  bg_ = colour;
  Emit("\x1b[" + std::to_string(40 + kAnsiColour[colour]) + "m");
}

}  // namespace quorvant
