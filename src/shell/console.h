// The text console as the program sees it: keys, a cursor inside a text window,
// colours and plain writes. Handlers write only through this interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/clock.h"

namespace quorvant {

// Keys arrive one character at a time; an extended key is the character 0
// followed by its scan code.
constexpr int kKeyEsc = 27;
constexpr int kKeyEnter = 13;
constexpr int kKeyBackspace = 8;
constexpr int kKeyTab = 9;

// Scan codes of the extended keys the program acts upon.
namespace scan {
constexpr int kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40,
              kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr int kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D, kHome = 0x47,
              kEnd = 0x4F, kPgUp = 0x49, kPgDn = 0x51, kIns = 0x52, kDel = 0x53,
              kCtrlLeft = 0x73, kCtrlRight = 0x74, kCtrlHome = 0x77, kCtrlEnd = 0x75;
constexpr int kAltC = 0x2E, kAltE = 0x12, kAltG = 0x22, kAltI = 0x17, kAltL = 0x26,
              kAltM = 0x32, kAltP = 0x19, kAltR = 0x13, kAltS = 0x1F, kAltT = 0x14,
              kAltW = 0x11;
}  // namespace scan

class Console {
 public:
  virtual ~Console() = default;

  // True when a key can be read without waiting. At the end of a non-terminal
  // input this stays true and ReadKey gives Esc.
  virtual bool KeyPressed() = 0;
  // Reads one character; waits for it when none is there.
  virtual int ReadKey() = 0;
  // The key poll used inside running commands (Esc checks of exchanges, the
  // slave, the serial console). It never consumes non-terminal input.
  virtual bool BreakKeyPressed() = 0;
  // True once a non-terminal input has been read to its end.
  virtual bool InputEnded() = 0;
  // True when keys come from a person at a terminal (paging, questions).
  virtual bool Interactive() = 0;
  // True once the process has been asked to stop (Ctrl-C, SIGTERM, SIGHUP):
  // running commands end as on Esc, the console loop ends as on `exit`.
  virtual bool StopRequested() { return false; }
  // True once after the window changed its size; Width() and Height() then
  // give the new size and the window is the whole screen again.
  virtual bool TakeResize() { return false; }

  // What the current window shows (with the rows that scrolled out of it) is
  // kept when the window changes its size, to be drawn again at the new size.
  // ShowKeptText writes it into the current window, rewrapped to its width,
  // the cursor where it stood in it; DropKeptText forgets it. While something
  // else stands on the screen (the size message), HoldKeptText keeps the last
  // text through further changes; showing or dropping it ends the hold.
  // A console that draws no screen keeps nothing.
  virtual void HoldKeptText() {}
  virtual void ShowKeptText() {}
  virtual void DropKeptText() {}

  // The descriptor the keys arrive on, for a wait that watches them beside
  // other sources; -1 when there is none to wait on (a test's keys).
  virtual int KeyDescriptor() { return -1; }

  virtual void Write(std::string_view text) = 0;
  // The text and a line end (a console may hand both to the host at once).
  virtual void WriteLine(std::string_view text = {}) {
    Write(text);
    NewLine();
  }
  virtual void NewLine() = 0;

  // Cursor and window positions are 1-based and relative to the current window.
  virtual void GotoXY(int column, int row) = 0;
  virtual int WhereX() = 0;
  virtual int WhereY() = 0;
  // Absolute screen coordinates, inclusive.
  virtual void Window(int left, int top, int right, int bottom) = 0;
  virtual void ClearWindow() = 0;
  virtual void ClearToEol() = 0;
  virtual void TextColor(int colour) = 0;
  virtual void TextBackground(int colour) = 0;
  virtual void Beep() = 0;

  virtual int Width() = 0;
  virtual int Height() = 0;
  // True when output goes to a terminal (escape codes are written).
  virtual bool IsTerminal() = 0;

  // While on (calls nest), output that the terminal or pipe cannot take at
  // once is held, up to a bound, and what does not fit is dropped, so that a
  // server never waits for a reader that has stopped reading. Off again, what
  // is held is written as any output is, waiting for the reader.
  virtual void SetOutputNeverWaits(bool /*on*/) {}
};

// Output that never waits for as long as it lives (SetOutputNeverWaits).
class OutputNeverWaits {
 public:
  explicit OutputNeverWaits(Console& console) : console_(console) {
    console_.SetOutputNeverWaits(true);
  }
  ~OutputNeverWaits() { console_.SetOutputNeverWaits(false); }
  OutputNeverWaits(const OutputNeverWaits&) = delete;
  OutputNeverWaits& operator=(const OutputNeverWaits&) = delete;

 private:
  Console& console_;
};

// Reads one key whole: an extended key gives 0, its scan code is read with it,
// so that no half of it is left to be taken for a typed character.
inline int ReadWholeKey(Console& console) {
  int key = console.ReadKey();
  if (key == 0) console.ReadKey();
  return key;
}

}  // namespace quorvant
