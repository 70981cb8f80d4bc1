// The console for pipes and files: no escape codes, 80x25, transcript-like
// output. Also the console of the tests, writing into a string.
#pragma once

#include <memory>
#include <string>

#include "shell/console.h"
#include "shell/key_input.h"

namespace quorvant {

class PlainConsole : public Console {
 public:
  // Output goes to `fd`, or into Output() when fd is -1.
  PlainConsole(KeyInput& input, int fd);

  bool KeyPressed() override { return decoder_.KeyWaiting(); }
  int ReadKey() override { return decoder_.ReadKey(); }
  bool BreakKeyPressed() override { return false; }
  bool InputEnded() override { return decoder_.Ended(); }
  bool Interactive() override { return input_.IsTerminal(); }

  void Write(std::string_view text) override;
  void NewLine() override;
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

  // What was written, when writing into a string.
  std::string& Output() { return captured_; }

 private:
  void Emit(std::string_view bytes);

  KeyInput& input_;
  KeyDecoder decoder_;
  int fd_;
  std::string captured_;
  int column_ = 1;
  int row_ = 1;
  int windowHeight_ = 25;
  bool pendingCr_ = false;
  int pendingColumn_ = 0;  // a move to the right not yet written
};

// A console fed with keys and capturing its output, for tests.
class FakeConsole : public PlainConsole {
 public:
  explicit FakeConsole(std::string keys = {})
      : PlainConsole(fed_, -1), fed_(std::move(keys)) {}
  void Feed(const std::string& keys) { fed_.Feed(keys); }
  // Returns and clears what was written.
  std::string Take() {
    std::string out = std::move(Output());
    Output().clear();
    return out;
  }

 private:
  FedKeyInput fed_;
};

}  // namespace quorvant
