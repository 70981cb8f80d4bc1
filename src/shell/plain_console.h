// The console for pipes and files: no escape codes, 80x25, transcript-like
// output. Also the console of the tests, writing into a string.
#pragma once

#include <string>
#include <string_view>

#include "shell/console.h"
#include "shell/key_input.h"

namespace quorvant {

// Keys decoded from a KeyInput; output to a file descriptor, or into a string
// when the descriptor is -1. The base of the plain and the terminal console.
class StreamConsole : public Console {
 public:
  StreamConsole(KeyInput& input, int fd) : input_(input), decoder_(input), fd_(fd) {}
  ~StreamConsole() override;

  bool KeyPressed() override { return decoder_.KeyWaiting(); }
  int ReadKey() override { return decoder_.ReadKey(); }
  // Only keys of a person at a terminal break a running command; piped input
  // belongs to the console loop.
  // A stop request counts as a key, so that every running command ends.
  bool BreakKeyPressed() override {
    return input_.StopRequested() || (input_.IsTerminal() && decoder_.KeyWaiting());
  }
  bool InputEnded() override { return decoder_.Ended(); }
  bool Interactive() override { return input_.IsTerminal(); }
  bool StopRequested() override { return input_.StopRequested(); }
  int KeyDescriptor() override { return input_.Fd(); }

  // What was written, when writing into a string.
  std::string& Output() { return captured_; }

  void SetOutputNeverWaits(bool on) override;
  // Output held while it never waits, not yet taken by the reader.
  static constexpr size_t kMaxHeldOutput = 64 * 1024;
  size_t HeldOutput() const { return held_.size(); }

 protected:
  void Emit(std::string_view bytes);
  KeyDecoder& Decoder() { return decoder_; }
  // After output was dropped: what puts the reader's state back in step
  // with the console's (a terminal's cursor, colours and scroll region).
  virtual std::string Resynchronise() { return {}; }

 private:
  // Writes without waiting; the bytes the reader took.
  size_t WriteNow(std::string_view bytes);
  void WriteWaiting(std::string_view bytes);
  void EmitWithoutWaiting(std::string_view bytes);

  KeyInput& input_;
  KeyDecoder decoder_;
  int fd_;
  std::string captured_;
  int neverWait_ = 0;      // nesting of SetOutputNeverWaits(true)
  int nowFd_ = -2;         // the output opened without waiting; -2: not yet, -1: none
  bool pollFirst_ = false;  // no such descriptor: write small pieces once poll allows
  std::string held_;       // taken from writes that could not wait, in order
  bool dropped_ = false;   // output was dropped since the reader was last in step
};

class PlainConsole : public StreamConsole {
 public:
  PlainConsole(KeyInput& input, int fd) : StreamConsole(input, fd) {}

  void Write(std::string_view text) override;
  void NewLine() override;
  // One write for the line and its end.
  void WriteLine(std::string_view text = {}) override;
  void GotoXY(int column, int row) override;
  int WhereX() override { return pendingColumn_ > column_ ? pendingColumn_ : column_; }
  int WhereY() override { return row_; }
  void Window(int left, int top, int right, int bottom) override;
  void ClearWindow() override;
  void ClearToEol() override {}
  void TextColor(int) override {}
  void TextBackground(int) override {}
  void Beep() override { Emit("\a"); }
  int Width() override { return 80; }
  int Height() override { return 25; }
  bool IsTerminal() override { return false; }

 private:
  int column_ = 1;
  int row_ = 1;
  int windowHeight_ = 25;
  bool pendingCr_ = false;
  int pendingColumn_ = 0;  // a move to the right not yet written
};

}  // namespace quorvant
