// Key decoding shared by the terminal and by piped input.
#include "shell/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/console.h"

namespace quorvant {

FdKeyInput::FdKeyInput(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

int FdKeyInput::NextByte(int timeoutMs) {
  if (ended_) return kEnd;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ended_ = true;
      return kEnd;
    }
    if (r == 0) return kTimeout;
    unsigned char b;
    ssize_t n = read(fd_, &b, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended_ = true;
      return kEnd;
    }
    return b;
  }
}

namespace {

// Final letters of CSI / SS3 sequences without a number: ESC [ A, ESC O P ...
int ScanForLetter(char c) {
  switch (c) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': return scan::kF1;
    case 'Q': return scan::kF2;
    case 'R': return scan::kF3;
    case 'S': return scan::kF4;
    default: return 0;
  }
}

// ESC [ n ~ sequences (VT220 and xterm).
int ScanForNumber(int n) {
  switch (n) {
    case 1: case 7: return scan::kHome;
    case 2: return scan::kIns;
    case 3: return scan::kDel;
    case 4: case 8: return scan::kEnd;
    case 5: return scan::kPgUp;
    case 6: return scan::kPgDn;
    case 11: return scan::kF1;
    case 12: return scan::kF2;
    case 13: return scan::kF3;
    case 14: return scan::kF4;
    case 15: return scan::kF5;
    case 17: return scan::kF6;
    case 18: return scan::kF7;
    case 19: return scan::kF8;
    case 20: return scan::kF9;
    case 21: return scan::kF10;
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return 0;
  }
}

// The Alt scan code of a letter, for the letters of the hotkey table and the rest.
int AltScan(int c) {
  static const int kRowQ[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
  static const char kQ[] = "qwertyuiop";
  static const char kA[] = "asdfghjkl";
  static const char kZ[] = "zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  for (int i = 0; kQ[i]; ++i)
    if (kQ[i] == c) return kRowQ[i];
  for (int i = 0; kA[i]; ++i)
    if (kA[i] == c) return 0x1E + i;
  for (int i = 0; kZ[i]; ++i)
    if (kZ[i] == c) return 0x2C + i;
  return 0;
}

}  // namespace

void KeyDecoder::DecodeEscape() {
  int b = input_.NextByte(kEscDelayMs);
  if (b < 0) {
    if (b == KeyInput::kEnd) ended_ = true;
    queue_.push_back(kKeyEsc);
    return;
  }
  if (b == '[' || b == 'O') {
    bool ss3 = b == 'O';
    std::string params;
    int c;
    for (;;) {
      c = input_.NextByte(kEscDelayMs);
      if (c < 0) {
        if (c == KeyInput::kEnd) ended_ = true;
        return;  // an incomplete sequence is dropped
      }
      if ((c >= '0' && c <= '9') || c == ';') {
        params += static_cast<char>(c);
        if (params.size() > 16) return;
        continue;
      }
      break;
    }
    // Linux console function keys: ESC [ [ A .. ESC [ [ E are F1..F5.
    if (!ss3 && c == '[' && params.empty()) {
      int f = input_.NextByte(kEscDelayMs);
      if (f >= 'A' && f <= 'E') PushExtended(scan::kF1 + (f - 'A'));
      return;
    }
    int first = 0, modifier = 0;
    size_t semi = params.find(';');
    if (!params.empty()) first = std::atoi(params.substr(0, semi).c_str());
    if (semi != std::string::npos) modifier = std::atoi(params.substr(semi + 1).c_str());
    bool ctrl = modifier == 5;
    if (c == '~') {
      int s = ScanForNumber(first);
      if (ctrl && s == scan::kHome) s = scan::kCtrlHome;
      if (ctrl && s == scan::kEnd) s = scan::kCtrlEnd;
      if (s) PushExtended(s);
      return;
    }
    int s = ScanForLetter(static_cast<char>(c));
    if (ctrl) {
      if (s == scan::kLeft) s = scan::kCtrlLeft;
      else if (s == scan::kRight) s = scan::kCtrlRight;
      else if (s == scan::kHome) s = scan::kCtrlHome;
      else if (s == scan::kEnd) s = scan::kCtrlEnd;
    }
    if (s) PushExtended(s);
    return;
  }
  if (b == kKeyEsc) {
    // Two Esc presses.
    queue_.push_back(kKeyEsc);
    queue_.push_back(kKeyEsc);
    return;
  }
  int alt = AltScan(b);
  if (alt) {
    PushExtended(alt);
  } else {
    queue_.push_back(kKeyEsc);
    queue_.push_back(b);
  }
}

void KeyDecoder::Pump(int timeoutMs) {
  if (ended_) return;
  int b = input_.NextByte(timeoutMs);
  if (b == KeyInput::kEnd) {
    ended_ = true;
    return;
  }
  if (b == KeyInput::kTimeout) return;
  // CR LF from a piped file is one Enter.
  bool afterCr = lastCr_;
  lastCr_ = b == '\r';
  if (b == '\n' && afterCr) return;
  if (b == kKeyEsc) {
    DecodeEscape();
  } else if (b == '\n' || b == '\r') {
    queue_.push_back(kKeyEnter);
  } else if (b == 127) {
    queue_.push_back(kKeyBackspace);
  } else {
    queue_.push_back(b);
  }
}

bool KeyDecoder::KeyWaiting() {
  if (queue_.empty()) Pump(0);
  return !queue_.empty() || ended_;
}

int KeyDecoder::ReadKey() {
  while (queue_.empty() && !ended_) Pump(-1);
  if (queue_.empty()) return kKeyEsc;
  int k = queue_.front();
  queue_.pop_front();
  return k;
}

}  // namespace quorvant
