// Plain output: cursor moves become blanks or line ends, clearing writes nothing.
#include "shell/plain_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace quorvant {

namespace {

// Without a descriptor of its own that never waits (a socket), a write no
// larger than this waits for nothing once poll says the reader has room.
constexpr size_t kPolledPiece = 512;

// A descriptor of the same terminal or pipe that never waits, opened anew so
// that the flag stays off the one the shell shares; -1 for other outputs (a
// file never makes a writer wait, and a file opened anew would be written
// from its start).
int OpenWithoutWaiting(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

StreamConsole::~StreamConsole() {
  if (nowFd_ >= 0) ::close(nowFd_);
}

void StreamConsole::WriteWaiting(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe loses the output, not the program
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t StreamConsole::WriteNow(std::string_view bytes) {
  if (nowFd_ == -2) {
    nowFd_ = OpenWithoutWaiting(fd_);
    struct stat st {};
    pollFirst_ = nowFd_ < 0 && fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode) &&
                 !S_ISBLK(st.st_mode);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    std::string_view rest = bytes.substr(done);
    int fd = nowFd_ >= 0 ? nowFd_ : fd_;
    if (nowFd_ < 0 && pollFirst_) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return done;
      rest = rest.substr(0, kPolledPiece);
    }
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return done;
    if (n <= 0) return bytes.size();  // a closed output loses the bytes, as above
    done += static_cast<size_t>(n);
  }
  return done;
}

// Each piece is a whole text or sequence: what the reader cannot take now is
// held behind what is held already, and a piece that would pass the bound is
// dropped whole, so that the reader never gets half of a sequence. Once the
// held bytes are through, the reader is put in step again.
void StreamConsole::EmitWithoutWaiting(std::string_view bytes) {
  if (!held_.empty()) held_.erase(0, WriteNow(held_));
  if (held_.empty() && dropped_) {
    dropped_ = false;
    held_ = Resynchronise();
    held_.erase(0, WriteNow(held_));
  }
  if (held_.empty()) {
    held_.assign(bytes.substr(WriteNow(bytes)));
    return;
  }
  // Once a piece is dropped, so is all that follows until the reader is in
  // step again: a text after a dropped cursor move would land elsewhere.
  if (!dropped_ && held_.size() + bytes.size() <= kMaxHeldOutput)
    held_.append(bytes);
  else
    dropped_ = true;
}

void StreamConsole::SetOutputNeverWaits(bool on) {
  neverWait_ += on ? 1 : -1;
  if (neverWait_ > 0) return;
  neverWait_ = 0;
  std::string held = std::move(held_);
  held_.clear();
  if (dropped_) held += Resynchronise();
  dropped_ = false;
  if (fd_ >= 0) WriteWaiting(held);
}

void StreamConsole::Emit(std::string_view bytes) {
  if (fd_ < 0) {
    captured_.append(bytes);
    return;
  }
  if (neverWait_ > 0) return EmitWithoutWaiting(bytes);
  WriteWaiting(bytes);
}

void PlainConsole::Write(std::string_view text) {
  if (text.empty()) return;
  // A cursor move to the right becomes blanks only when something follows it
  // on that row, so that lines carry no trailing blanks.
  if (pendingColumn_ > column_ && text[0] != '\n' && text[0] != '\r') {
    std::string pad(static_cast<size_t>(pendingColumn_ - column_), ' ');
    column_ = pendingColumn_;
    Emit(pad);
  }
  pendingColumn_ = 0;
  // Line ends are LF: a CR directly before an LF is dropped.
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    if (pendingCr_) {
      pendingCr_ = false;
      if (c != '\n') {
        out += '\r';
        column_ = 1;
      }
    }
    if (c == '\r') {
      pendingCr_ = true;
      continue;
    }
    out += c;
    if (c == '\n') {
      column_ = 1;
      if (row_ < windowHeight_) ++row_;
    } else {
      ++column_;
    }
  }
  Emit(out);
}

void PlainConsole::NewLine() { Write("\n"); }

void PlainConsole::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  Write(line);
}

void PlainConsole::GotoXY(int column, int row) {
  if (row != row_ || column < column_) {
    if (column_ > 1 || row != row_) NewLine();
    row_ = row;
  }
  pendingColumn_ = column > column_ ? column : 0;
}

void PlainConsole::Window(int, int top, int, int bottom) {
  windowHeight_ = bottom - top + 1;
  if (windowHeight_ < 1) windowHeight_ = 1;
  if (row_ > windowHeight_) row_ = windowHeight_;
}

void PlainConsole::ClearWindow() {
  if (column_ > 1) NewLine();
  column_ = 1;
  row_ = 1;
}

}  // namespace quorvant
