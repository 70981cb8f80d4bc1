// Keys from a byte stream: escape sequences of xterm, VT220 and the Linux
// console become the extended keys (0, scan code); Esc and a letter becomes
// the Alt key; a lone Esc is the Esc key.
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace quorvant {

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // A byte within `timeoutMs` (0: only if there is one now, -1: wait): the byte
  // 0-255, kTimeout or kEnd.
  virtual int NextByte(int timeoutMs) = 0;
  virtual bool IsTerminal() const = 0;
  static constexpr int kTimeout = -1;
  static constexpr int kEnd = -2;
};

// Reads a file descriptor with poll; retries on EINTR.
class FdKeyInput : public KeyInput {
 public:
  explicit FdKeyInput(int fd);
  int NextByte(int timeoutMs) override;
  bool IsTerminal() const override { return terminal_; }

 private:
  int fd_;
  bool terminal_;
  bool ended_ = false;
};

// Bytes fed by a test; the end of the feed is the end of input.
class FedKeyInput : public KeyInput {
 public:
  explicit FedKeyInput(std::string bytes = {}) : bytes_(bytes.begin(), bytes.end()) {}
  void Feed(const std::string& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  int NextByte(int) override {
    if (bytes_.empty()) return kEnd;
    int b = static_cast<unsigned char>(bytes_.front());
    bytes_.pop_front();
    return b;
  }
  bool IsTerminal() const override { return false; }

 private:
  std::deque<char> bytes_;
};

// Turns bytes into keys. Keys are queued so that an extended key is read as
// two characters.
class KeyDecoder {
 public:
  explicit KeyDecoder(KeyInput& input) : input_(input) {}
  // True when a key is queued or a byte can be read now (decodes it).
  bool KeyWaiting();
  // The next key character; waits. At the end of input: Esc.
  int ReadKey();
  bool Ended() const { return ended_ && queue_.empty(); }

  // How long an Esc waits for the rest of a sequence.
  static constexpr int kEscDelayMs = 40;

 private:
  // Reads one byte (waiting up to timeoutMs) and queues the keys it starts.
  void Pump(int timeoutMs);
  void DecodeEscape();
  void PushExtended(int scan) {
    queue_.push_back(0);
    queue_.push_back(scan);
  }

  KeyInput& input_;
  std::deque<int> queue_;
  bool ended_ = false;
  bool lastCr_ = false;
};

}  // namespace quorvant
