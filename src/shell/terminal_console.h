// The console on a terminal: VT100/ANSI sequences for colours, cursor moves,
// clearing and text windows (a scroll region and an origin offset). The
// cursor position is tracked here, so reading it costs no round trip.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/plain_console.h"
#include "shell/screen_text.h"

namespace quorvant {

class TerminalConsole : public StreamConsole {
 public:
  // Output goes to `fd`, or into Output() when fd is -1. The cursor starts at
  // the top left corner unless AskCursorPosition or AssumeBottomRow says else.
  TerminalConsole(KeyInput& input, int fd, int width, int height);

  // Asks the terminal where the cursor stands; the answer is read from the
  // input when the position is first needed, waiting at most `timeoutMs`
  // after the question. Without an answer the cursor goes to the bottom row.
  void AskCursorPosition(int timeoutMs);
  // For a terminal that cannot answer: the cursor goes to column 1 of the
  // bottom row, where a new line of a shell session usually is.
  void AssumeBottomRow();
  // Before the program ends: takes the answers still to come from the input,
  // waiting at most `timeoutMs`, so that none is left for the shell to read
  // as typed text.
  void AwaitAnswers(int timeoutMs);

  void Write(std::string_view text) override;
  void NewLine() override { Write("\n"); }
  void GotoXY(int column, int row) override;
  int WhereX() override;
  int WhereY() override;
  // Windows span any columns for positioning and clearing; text written past
  // the right edge of the screen wraps there, as the terminal does it.
  void Window(int left, int top, int right, int bottom) override;
  void ClearWindow() override;
  void ClearToEol() override;
  void TextColor(int colour) override;
  void TextBackground(int colour) override;
  void Beep() override { Emit("\a"); }
  int Width() override { return width_; }
  int Height() override { return height_; }
  bool IsTerminal() override { return true; }

  // The window changed its size: the next TakeResize applies it.
  void PendResize(int width, int height) {
    pendingWidth_ = width;
    pendingHeight_ = height;
  }
  // Applies a pending size: the window becomes the whole screen.
  bool TakeResize() override;

  // The text of the window over a change of its size (see Console).
  void HoldKeptText() override { holdKept_ = true; }
  void ShowKeptText() override;
  void DropKeptText() override;

  // True while the scroll region is not the whole screen.
  bool RegionSet() const { return top_ != 1 || bottom_ != height_; }
  // Called with RegionSet() whenever it changes.
  std::function<void(bool)> onRegionChange;

 protected:
  // The cursor, the colours and the scroll region as the console has them.
  std::string Resynchronise() override;

 private:
  void EnsurePosition();
  void Put(std::string& out, unsigned char c);
  void LineFeed();
  // Colours that may be the terminal's own (-1).
  void SetColours(int fg, int bg);

  int width_, height_;
  int left_ = 1, top_ = 1, right_, bottom_;  // the window, in screen coordinates
  // The cursor in screen coordinates; x_ is width_ + 1 after a character was
  // written into the last column (the terminal wraps at the next one).
  int x_ = 1, y_ = 1;
  int fg_ = -1, bg_ = -1;  // -1: the terminal's own colours
  bool positionPending_ = false;
  int pendingWidth_ = 0, pendingHeight_ = 0;
  std::chrono::steady_clock::time_point askDeadline_;
  ScreenText text_;        // what the screen shows
  KeptText kept_;          // the window's text from before the last new size
  bool holdKept_ = false;  // keep kept_ through further new sizes
};

}  // namespace quorvant
