// Plain output: cursor moves become blanks or line ends, clearing writes nothing.
#include "shell/plain_console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quorvant {

void StreamConsole::Emit(std::string_view bytes) {
  if (fd_ < 0) {
    captured_.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe loses the output, not the program
    bytes.remove_prefix(static_cast<size_t>(n));
  }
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
