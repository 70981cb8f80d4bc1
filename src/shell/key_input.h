// Keys from a byte stream: escape sequences of xterm, VT220 and the Linux
// console become the extended keys (0, scan code); Esc and a letter becomes
// the Alt key; a lone Esc is the Esc key.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvant {

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // A byte within `timeoutMs` (0: only if there is one now, -1: wait): the byte
  // 0-255, kTimeout or kEnd.
  virtual int NextByte(int timeoutMs) = 0;
  virtual bool IsTerminal() const = 0;
  // True once the process has been asked to stop (a signal): waits end early.
  virtual bool StopRequested() const { return false; }
  // The descriptor the bytes come from, for a wait on it; -1 for none.
  virtual int Fd() const { return -1; }
  static constexpr int kTimeout = -1;
  static constexpr int kEnd = -2;
};

// Reads a file descriptor with poll, a buffer at a time; retries on EINTR.
class FdKeyInput : public KeyInput {
 public:
  explicit FdKeyInput(int fd);
  int NextByte(int timeoutMs) override;
  bool IsTerminal() const override { return terminal_; }
  bool StopRequested() const override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  bool terminal_;
  bool ended_ = false;
  unsigned char buffer_[256];
  int have_ = 0;
  int next_ = 0;
};

// Turns bytes into keys. Keys are queued so that an extended key is read as
// two characters.
class KeyDecoder {
 public:
  explicit KeyDecoder(KeyInput& input) : input_(input) {}
  // True when a key is queued or a byte can be read now (decodes it). True at
  // the end of input, where ReadKey gives Esc.
  bool KeyWaiting();
  // The next key character; waits. At the end of input: Esc.
  int ReadKey();
  bool Ended() const { return ended_ && queue_.empty() && unread_ < 0; }

  // The terminal was asked where the cursor is (ESC [ 6 n); its answer
  // ESC [ row ; column R is taken out of the key stream.
  // Each question gets its own answer, so a second question asked before
  // the first answer came expects two (else the late one would read as a key).
  void ExpectCursorReport() { ++reportsWanted_; }
  // Waits up to `timeoutMs` for that answer; keys typed meanwhile stay queued.
  std::optional<std::pair<int, int>> AwaitCursorReport(int timeoutMs);
  // Answers asked for that have not come yet.
  int ReportsWanted() const { return reportsWanted_; }

  // How long an Esc waits for the rest of a sequence.
  static constexpr int kEscDelayMs = 40;

 private:
  // Reads one byte (waiting up to timeoutMs) and queues the keys it starts.
  void Pump(int timeoutMs);
  void HandleByte(int b);
  int Next(int timeoutMs);
  void DecodeEscape();
  void DecodeControlSequence();
  void DecodeSs3();
  void PushExtended(int scan) {
    queue_.push_back(0);
    queue_.push_back(scan);
  }

  KeyInput& input_;
  std::deque<int> queue_;
  bool ended_ = false;
  bool lastCr_ = false;
  // A byte that ended a sequence without belonging to it, decoded next (so
  // that decoding never nests, whatever the input).
  int unread_ = -1;
  int reportsWanted_ = 0;
  std::optional<std::pair<int, int>> report_;
};

}  // namespace quorvant
