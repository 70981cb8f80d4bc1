// What a terminal shows, cell by cell, as the console wrote it there, with
// the rows that scrolled out of the top of a scroll region: so that the text
// of a window can be drawn again when the window changes its size, rewrapped
// to the new width. No I/O here: the terminal console feeds it and draws.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace quorvant {

// One character cell: the bytes of a UTF-8 character (none when nothing was
// written there since it was cleared) and its colours (-1: the terminal's own).
struct Cell {
  char bytes[4] = {};
  uint8_t length = 0;
  int8_t fg = -1, bg = -1;
  bool Empty() const { return length == 0; }
  std::string_view Text() const { return {bytes, length}; }
};
using CellRow = std::vector<Cell>;

// The text of a window as lines: rows the terminal wrapped into the next one
// are one line; trailing empty cells are dropped. The cursor is an offset in
// one of the lines.
struct KeptText {
  std::vector<CellRow> lines;
  size_t cursorLine = 0;
  int cursorOffset = 0;
};

// The kept text laid out `width` columns wide, each row marked when its line
// goes on in the next; a window `height` rows high shows the rows from
// `first` on: the last rows up to the cursor (and the written rows after it,
// as far as the cursor stays in view). Those before scroll out of it. The
// cursor is 0-based, its row counted from `first`.
struct LaidOutText {
  std::vector<CellRow> rows;
  std::vector<bool> continues;
  int first = 0;
  int shown = 0;
  int cursorRow = 0;
  int cursorColumn = 0;  // `width` when it stands after the last column
};
LaidOutText LayOut(const KeptText& text, int width, int height);

class ScreenText {
 public:
  // Rows that scrolled out of a region, kept for a window that grows.
  static constexpr size_t kScrollBack = 1000;

  // A blank screen of that size; nothing kept.
  void Reset(int width, int height);
  // Screen coordinates from 1. A character into a cell; a continuation byte
  // of UTF-8 goes to the cell written last.
  void Put(int x, int y, char byte, int fg, int bg);
  void Continue(char byte);
  // The row was filled to its last column and the text went on in the next.
  void MarkWrapped(int y);
  // The region's rows move up by one: its top row goes to the scroll-back
  // (of that region only), its bottom row is blank.
  void Scroll(int top, int bottom);
  // The cells become empty; a region cleared whole forgets its scroll-back.
  void Clear(int left, int top, int right, int bottom);
  // A row that scrolled out of the region top..bottom (as Scroll keeps it).
  void AddScrollBack(int top, int bottom, CellRow row, bool continues);
  // The text of rows top..bottom with what scrolled out of them, the cursor
  // at x, y (x may be one past the last column).
  KeptText Keep(int top, int bottom, int x, int y) const;

 private:
  Cell* At(int x, int y);

  int width_ = 0, height_ = 0;
  std::vector<CellRow> rows_;
  std::vector<bool> wrapped_;
  std::deque<CellRow> scrolled_;
  std::deque<bool> scrolledWrapped_;
  int scrolledTop_ = 0, scrolledBottom_ = 0;  // the region they scrolled out of
  Cell* last_ = nullptr;
};

}  // namespace quorvant
