// Key decoding shared by the terminal and by piped input.
#include "shell/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "shell/console.h"
#include "sys/process_signals.h"

namespace quorvant {

FdKeyInput::FdKeyInput(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

bool FdKeyInput::StopRequested() const { return StopSignal() != 0; }

int FdKeyInput::NextByte(int timeoutMs) {
  // Once the process is asked to stop, no further key counts: the input ends.
  if (StopRequested()) return kEnd;
  if (next_ < have_) return buffer_[next_++];
  if (ended_) return kEnd;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) {
      if (StopRequested()) return kEnd;
      continue;
    }
    if (r < 0) {
      ended_ = true;
      return kEnd;
    }
    if (r == 0) return kTimeout;
    ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended_ = true;
      return kEnd;
    }
    have_ = static_cast<int>(n);
    next_ = 1;
    return buffer_[0];
  }
}

namespace {

// Keys that arrive as escape sequences, with their scan codes alone and with
// Shift, Ctrl or Alt held (the codes of the PC keyboard; Shift leaves the
// cursor keys as they are).
enum NamedKey { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kF1 };

struct KeyScans {
  int plain, shift, ctrl, alt;
};

KeyScans ScansOf(int key) {
  static constexpr KeyScans kCursorKeys[] = {
      {scan::kUp, scan::kUp, 0x8D, 0x98},
      {scan::kDown, scan::kDown, 0x91, 0xA0},
      {scan::kLeft, scan::kLeft, scan::kCtrlLeft, 0x9B},
      {scan::kRight, scan::kRight, scan::kCtrlRight, 0x9D},
      {scan::kHome, scan::kHome, scan::kCtrlHome, 0x97},
      {scan::kEnd, scan::kEnd, scan::kCtrlEnd, 0x9F},
      {scan::kPgUp, scan::kPgUp, 0x84, 0x99},
      {scan::kPgDn, scan::kPgDn, 0x76, 0xA1},
      {scan::kIns, scan::kIns, 0x92, 0xA2},
      {scan::kDel, scan::kDel, 0x93, 0xA3},
  };
  if (key < kF1) return kCursorKeys[key];
  int f = key - kF1;  // 0 for F1
  if (f < 10) return {scan::kF1 + f, 0x54 + f, 0x5E + f, 0x68 + f};
  return {scan::kF11 + (f - 10), 0x87 + (f - 10), 0x89 + (f - 10), 0x8B + (f - 10)};
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
int WithModifier(int key, int modifier) {
  KeyScans s = ScansOf(key);
  int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 4) return s.ctrl;
  if (bits & (2 | 8)) return s.alt;
  if (bits & 1) return s.shift;
  return s.plain;
}

// Final letters of CSI and SS3 sequences: ESC [ A, ESC O P, ESC [ 1 ; 5 D.
int KeyForLetter(int c) {
  switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    default: return -1;
  }
}

// ESC [ n ~ (VT220, xterm, the Linux console).
int KeyForNumber(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: case 24: return kF1 + 10 + (n - 23);
    default: return -1;
  }
}

// The Alt scan code of a letter (its key's position on the keyboard), or 0.
int AltScan(int c) {
  static constexpr char kRows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[3] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i]; ++i)
      if (kRows[r][i] == c) return kFirst[r] + i;
  return 0;
}

constexpr int kShiftTab = 0x0F;
constexpr int kCtrlAt = 0x03;  // Ctrl-@ sends the byte 0
constexpr size_t kLongestSequence = 32;

}  // namespace

int KeyDecoder::Next(int timeoutMs) {
  if (unread_ >= 0) {
    int b = unread_;
    unread_ = -1;
    return b;
  }
  int b = input_.NextByte(timeoutMs);
  if (b == KeyInput::kEnd) ended_ = true;
  return b;
}

void KeyDecoder::HandleByte(int b) {
  // CR LF from a file is one Enter.
  bool afterCr = lastCr_;
  lastCr_ = b == '\r';
  if (b == '\n' && afterCr) return;
  if (b == kKeyEsc) {
    DecodeEscape();
  } else if (b == '\r' || b == '\n') {
    queue_.push_back(kKeyEnter);
  } else if (b == 127) {
    queue_.push_back(kKeyBackspace);
  } else if (b == 0) {
    // A raw 0 would be taken for the start of an extended key.
    PushExtended(kCtrlAt);
  } else {
    queue_.push_back(b);
  }
}

void KeyDecoder::DecodeEscape() {
  int b = Next(kEscDelayMs);
  while (b == kKeyEsc) {
    queue_.push_back(kKeyEsc);
    b = Next(kEscDelayMs);
  }
  if (b < 0) {
    queue_.push_back(kKeyEsc);
  } else if (b == '[') {
    DecodeControlSequence();
  } else if (b == 'O') {
    DecodeSs3();
  } else if (int alt = AltScan(b)) {
    PushExtended(alt);
  } else {
    queue_.push_back(kKeyEsc);
    unread_ = b;
  }
}

void KeyDecoder::DecodeControlSequence() {
  int c = Next(kEscDelayMs);
  if (c < 0) {
    // Esc and then "[" typed: no sequence followed.
    queue_.push_back(kKeyEsc);
    queue_.push_back('[');
    return;
  }
  if (c == '[') {
    // The Linux console's F1 to F5: ESC [ [ A .. ESC [ [ E.
    int f = Next(kEscDelayMs);
    if (f >= 'A' && f <= 'E') PushExtended(WithModifier(kF1 + (f - 'A'), 0));
    return;
  }
  std::string params;
  bool intermediate = false;
  for (size_t length = 1;; ++length) {
    if (c >= 0x30 && c <= 0x3F) {
      params += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x2F) {
      intermediate = true;
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else {
      unread_ = c;  // not part of a sequence: the sequence so far is dropped
      return;
    }
    if (length > kLongestSequence) return;
    c = Next(kEscDelayMs);
    if (c < 0) return;  // cut off: dropped
  }
  if (intermediate || params.find_first_not_of("0123456789;") != std::string::npos) return;
  std::vector<int> nums;
  if (!params.empty()) {
    nums.push_back(0);
    for (char ch : params) {
      if (ch == ';') {
        nums.push_back(0);
      } else if (nums.back() < 100000) {
        nums.back() = nums.back() * 10 + (ch - '0');
      }
    }
  }
  if (c == 'R' && reportsWanted_ > 0 && nums.size() == 2) {
    report_ = std::make_pair(nums[0], nums[1]);
    --reportsWanted_;
    return;
  }
  int key = -1, modifier = nums.size() > 1 ? nums[1] : 0;
  switch (c) {
    case '~':
    case '^':
    case '$':
    case '@':
      if (nums.empty() || nums.size() > 2) return;
      key = KeyForNumber(nums[0]);
      // rxvt marks Ctrl, Shift and both by the final character.
      if (c == '^') modifier = 5;
      if (c == '$') modifier = 2;
      if (c == '@') modifier = 6;
      break;
    case 'Z':
      if (nums.empty()) PushExtended(kShiftTab);
      return;
    case 'a': case 'b': case 'c': case 'd':
      // rxvt's Shift with the cursor keys.
      if (nums.empty()) PushExtended(WithModifier(KeyForLetter(c - 'a' + 'A'), 2));
      return;
    default:
      // A letter key carries no number, or 1 and a modifier; anything else
      // is a report or a sequence that is no key.
      if (!nums.empty() && (nums[0] != 1 || nums.size() != 2)) return;
      key = KeyForLetter(c);
      break;
  }
  if (key >= 0) PushExtended(WithModifier(key, modifier));
}

void KeyDecoder::DecodeSs3() {
  int c = Next(kEscDelayMs);
  if (c < 0) {
    PushExtended(AltScan('o'));  // Alt-O: nothing followed
    return;
  }
  // Old xterms put the modifier here: ESC O 5 D.
  int modifier = 0;
  while (c >= '0' && c <= '9') {
    if (modifier < 100) modifier = modifier * 10 + (c - '0');
    c = Next(kEscDelayMs);
    if (c < 0) return;
  }
  if (c == 'M') {
    queue_.push_back(kKeyEnter);  // keypad Enter
  } else if (c >= 'j' && c <= 'y') {
    queue_.push_back(c - 'j' + '*');  // keypad * + , - . / 0-9
  } else if (c >= 'a' && c <= 'd') {
    // rxvt's Ctrl with the cursor keys.
    PushExtended(WithModifier(KeyForLetter(c - 'a' + 'A'), 5));
  } else if (int key = KeyForLetter(c); key >= 0) {
    PushExtended(WithModifier(key, modifier));
  } else if (c < 0x40 || c > 0x7E) {
    unread_ = c;
  }
}

void KeyDecoder::Pump(int timeoutMs) {
  if (ended_ && unread_ < 0) return;
  int b = Next(timeoutMs);
  if (b >= 0) HandleByte(b);
}

bool KeyDecoder::KeyWaiting() {
  if (queue_.empty()) Pump(0);
  return !queue_.empty() || ended_;
}

int KeyDecoder::ReadKey() {
  while (queue_.empty() && (!ended_ || unread_ >= 0)) Pump(-1);
  if (queue_.empty()) return kKeyEsc;
  int k = queue_.front();
  queue_.pop_front();
  return k;
}

std::optional<std::pair<int, int>> KeyDecoder::AwaitCursorReport(int timeoutMs) {
  using Steady = std::chrono::steady_clock;
  Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  while (!report_ && !ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) break;
    Pump(static_cast<int>(left.count()));
  }
  std::optional<std::pair<int, int>> r = report_;
  report_.reset();
  return r;
}

}  // namespace quorvant
