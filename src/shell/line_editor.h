// The line typed at a terminal prompt: a text with a cursor inside it and the
// edits of the usual shell keys, kept free of control characters. The row
// shows the part of a long line around the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvant {

class LineEditor {
 public:
  const std::string& Text() const { return text_; }
  size_t Cursor() const { return cursor_; }
  // The text up to the cursor.
  std::string_view Head() const { return std::string_view(text_).substr(0, cursor_); }

  // Replaces the text; the cursor goes to its end.
  void Set(std::string_view text);
  // Inserts at the cursor, control characters left out, up to the longest
  // command line. False when something did not fit.
  bool Insert(std::string_view text);
  // Replaces the bytes [from, cursor) by `text` (a completed word).
  void ReplaceBeforeCursor(size_t from, std::string_view text);

  void Backspace();    // the character before the cursor
  void Delete();       // the character under the cursor
  void Left();
  void Right();
  // Moves the cursor to byte `at` (a character boundary), at most the end.
  void SetCursor(size_t at) { cursor_ = at < text_.size() ? at : text_.size(); }
  void Home() { cursor_ = 0; }
  void End() { cursor_ = text_.size(); }
  void WordLeft();     // to the start of this or the previous word
  void WordRight();    // to the end of this or the next word
  void KillToEnd();    // Ctrl-K
  void KillToStart();  // Ctrl-U
  void KillWordBefore();  // Ctrl-W: the blanks, then the word before the cursor

  struct View {
    std::string_view text;  // what the row shows
    int cursorColumn;       // 0-based column of the cursor within it
  };
  // The part shown in `room` columns (at least 1): the cursor stays in view,
  // one column further than the text may reach, so a line that fills the
  // room shows whole with the cursor after it.
  View Visible(int room);

 private:
  size_t PrevBoundary(size_t i) const;
  size_t NextBoundary(size_t i) const;

  std::string text_;
  size_t cursor_ = 0;
  int scroll_ = 0;  // the first column shown
};

// Screen columns of UTF-8 text: bytes 10xxxxxx continue a character.
int TextColumns(std::string_view text);

}  // namespace quorvant
