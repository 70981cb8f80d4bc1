// Test doubles of the console: key input fed by a test, and plain and
// terminal consoles that read it and capture what they write.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "shell/key_input.h"
#include "shell/plain_console.h"
#include "shell/terminal_console.h"

namespace quorvant {

// Bytes fed by a test, in chunks: between two chunks a wait for a byte times
// out (as when a person stops typing); after the last one the input ends.
class FedKeyInput : public KeyInput {
 public:
  explicit FedKeyInput(std::string bytes = {}, bool terminal = false) : terminal_(terminal) {
    Feed(bytes);
  }
  // More bytes, directly after the ones fed before.
  void Feed(std::string_view more);
  // More bytes after a pause.
  void FeedAfterPause(std::string_view more);
  int NextByte(int timeoutMs) override;
  bool IsTerminal() const override { return terminal_; }

 private:
  std::deque<std::string> chunks_{std::string()};
  size_t pos_ = 0;
  bool terminal_;
};

// Holds the fed input of a test console, so that it exists before the
// console that reads it.
struct FedInputHolder {
  explicit FedInputHolder(std::string keys, bool terminal) : fed(std::move(keys), terminal) {}
  FedKeyInput fed;
};

// A console of type Base fed with keys and capturing its output, for tests.
// With `terminalKeys` its keys count as typed by a person (paging, break keys).
template <class Base>
class FedConsole : private FedInputHolder, public Base {
 public:
  template <class... Size>
  FedConsole(std::string keys, bool terminalKeys, Size... size)
      : FedInputHolder(std::move(keys), terminalKeys), Base(fed, -1, size...) {}
  void Feed(std::string_view keys) { fed.Feed(keys); }
  void FeedAfterPause(std::string_view keys) { fed.FeedAfterPause(keys); }
  // Returns and clears what was written.
  std::string Take() {
    std::string out = std::move(this->Output());
    this->Output().clear();
    return out;
  }
};

class FakeConsole : public FedConsole<PlainConsole> {
 public:
  explicit FakeConsole(std::string keys = {}, bool terminalKeys = false)
      : FedConsole(std::move(keys), terminalKeys) {}
};

// A terminal console fed with keys typed by a person, for tests.
class FakeTerminal : public FedConsole<TerminalConsole> {
 public:
  explicit FakeTerminal(std::string keys = {}, int width = 80, int height = 25)
      : FedConsole(std::move(keys), true, width, height) {}
};

}  // namespace quorvant
