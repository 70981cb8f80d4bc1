// Editing of the prompt line at a terminal.
#include "shell/line_editor.h"

#include <algorithm>

#include "shell/dispatcher.h"

namespace quorvant {

namespace {

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

}  // namespace

int TextColumns(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return !Continues(c); }));
}

void LineEditor::Set(std::string_view text) {
  text_.clear();
  cursor_ = 0;
  scroll_ = 0;
  Insert(text);
}

bool LineEditor::Insert(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (!IsControl(c)) clean += c;
  bool fits = clean.size() + text_.size() <= kMaxLineLength;
  if (!fits) {
    // Cut at a character boundary, so no half character is left.
    size_t room = kMaxLineLength - std::min(kMaxLineLength, text_.size());
    while (room > 0 && room < clean.size() && Continues(clean[room])) --room;
    clean.resize(room);
  }
  text_.insert(cursor_, clean);
  cursor_ += clean.size();
  return fits && clean.size() == text.size();
}

void LineEditor::ReplaceBeforeCursor(size_t from, std::string_view text) {
  from = std::min(from, cursor_);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
  Insert(text);
}

// A character is a lead byte and up to three continuation bytes; a stray
// continuation byte counts as a character of its own.
size_t LineEditor::PrevBoundary(size_t i) const {
  if (i == 0) return 0;
  size_t j = i - 1;
  while (j > 0 && Continues(text_[j]) && i - j < 4) --j;
  if (static_cast<unsigned char>(text_[j]) >= 0xC0) return j;
  return i - 1;
}

size_t LineEditor::NextBoundary(size_t i) const {
  if (i >= text_.size()) return text_.size();
  size_t j = i + 1;
  if (static_cast<unsigned char>(text_[i]) >= 0xC0)
    while (j < text_.size() && Continues(text_[j]) && j - i < 4) ++j;
  return j;
}

void LineEditor::Backspace() {
  size_t from = PrevBoundary(cursor_);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
}

void LineEditor::Delete() { text_.erase(cursor_, NextBoundary(cursor_) - cursor_); }

void LineEditor::Left() { cursor_ = PrevBoundary(cursor_); }

void LineEditor::Right() { cursor_ = NextBoundary(cursor_); }

void LineEditor::WordLeft() {
  while (cursor_ > 0 && text_[cursor_ - 1] == ' ') --cursor_;
  while (cursor_ > 0 && text_[cursor_ - 1] != ' ') --cursor_;
}

void LineEditor::WordRight() {
  while (cursor_ < text_.size() && text_[cursor_] == ' ') ++cursor_;
  while (cursor_ < text_.size() && text_[cursor_] != ' ') ++cursor_;
}

void LineEditor::KillToEnd() { text_.erase(cursor_); }

void LineEditor::KillToStart() {
  text_.erase(0, cursor_);
  cursor_ = 0;
}

void LineEditor::KillWordBefore() {
  size_t end = cursor_;
  WordLeft();
  text_.erase(cursor_, end - cursor_);
}

LineEditor::View LineEditor::Visible(int room) {
  room = std::max(1, room);
  int cursorColumn = TextColumns(Head());
  int total = TextColumns(text_);
  // Keep the window still while the cursor stays inside it. The column after
  // the room is for the cursor at the end of the line only.
  int last = cursor_ == text_.size() ? room : room - 1;
  if (cursorColumn < scroll_) scroll_ = cursorColumn;
  if (cursorColumn > scroll_ + last) scroll_ = cursorColumn - last;
  // A line that has become shorter shows as much as fits.
  scroll_ = std::max(0, std::min(scroll_, total - room));
  scroll_ = std::min(scroll_, cursorColumn);
  size_t begin = 0;
  for (int col = 0; col < scroll_ && begin < text_.size(); ++col) begin = NextBoundary(begin);
  size_t end = begin;
  for (int col = 0; col < room && end < text_.size(); ++col) end = NextBoundary(end);
  return {std::string_view(text_).substr(begin, end - begin), cursorColumn - scroll_};
}

}  // namespace quorvant
