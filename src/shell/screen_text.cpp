// The cells of a terminal as the console wrote them, and the text of a
// window laid out again at another size.
#include "shell/screen_text.h"

#include <algorithm>

namespace quorvant {

// Models a terminal as a grid of cells, so that a window's text can be laid out again at another
// size. Put and Continue fill cells, MarkWrapped records that a row runs on into the next, and
// Scroll hands rows leaving a region to a bounded scroll-back. Keep joins scroll-back and grid
// rows into lines, and LayOut, which needs no grid, cuts those lines to a new width. Reset must
// come first, because Scroll and Keep clamp their rows to a height of at least 1.
void ScreenText::Reset(int width, int height) {
  width_ = std::max(1, width);
  height_ = std::max(1, height);
  rows_.assign(static_cast<size_t>(height_), CellRow(static_cast<size_t>(width_)));
  wrapped_.assign(static_cast<size_t>(height_), false);
  scrolled_.clear();
  scrolledWrapped_.clear();
  last_ = nullptr;
}

Cell* ScreenText::At(int x, int y) {
  if (x < 1 || y < 1 || x > width_ || y > height_) return nullptr;
  return &rows_[static_cast<size_t>(y - 1)][static_cast<size_t>(x - 1)];
}

void ScreenText::Put(int x, int y, char byte, int fg, int bg) {
  // Outside the grid this becomes null, so the continuation bytes of a character that was not
  // stored are dropped too.
  last_ = At(x, y);
  if (last_ == nullptr) return;
  *last_ = Cell{};
  last_->bytes[0] = byte;
  last_->length = 1;
  last_->fg = static_cast<int8_t>(fg);
  last_->bg = static_cast<int8_t>(bg);
  // A row written anew where a wrapped text ended no longer goes on.
  if (x == width_) wrapped_[static_cast<size_t>(y - 1)] = false;
}

void ScreenText::Continue(char byte) {
  // A cell holds four bytes at most; surplus continuation bytes are ignored.
  if (last_ == nullptr || last_->length == 0 || last_->length >= sizeof last_->bytes) return;
  last_->bytes[last_->length++] = byte;
}

void ScreenText::MarkWrapped(int y) {
  if (y >= 1 && y <= height_) wrapped_[static_cast<size_t>(y - 1)] = true;
}

void ScreenText::AddScrollBack(int top, int bottom, CellRow row, bool continues) {
  // Only one region's scroll-back is held at a time: a row from other bounds discards what was
  // kept.
  if (scrolledTop_ != top || scrolledBottom_ != bottom) {
    scrolled_.clear();
    scrolledWrapped_.clear();
    scrolledTop_ = top;
    scrolledBottom_ = bottom;
  }
  row.resize(static_cast<size_t>(width_));
  scrolled_.push_back(std::move(row));
  scrolledWrapped_.push_back(continues);
  // Rows and their wrap flags leave together, so that index i means the same row in both queues.
  if (scrolled_.size() > kScrollBack) {
    scrolled_.pop_front();
    scrolledWrapped_.pop_front();
  }
}

void ScreenText::Scroll(int top, int bottom) {
  top = std::clamp(top, 1, height_);
  bottom = std::clamp(bottom, top, height_);
  // The rows are about to move, so a pointer to the last cell would no longer match the character
  // written there.
  last_ = nullptr;
  const auto first = rows_.begin() + (top - 1);
  AddScrollBack(top, bottom, std::move(*first), wrapped_[static_cast<size_t>(top - 1)]);
  std::move(first + 1, rows_.begin() + bottom, first);
  rows_[static_cast<size_t>(bottom - 1)] = CellRow(static_cast<size_t>(width_));
  // Wrap flags travel with their rows: for region 2-5, the flags of rows 3-5 move to rows 2-4.
  for (int y = top; y < bottom; ++y)
    wrapped_[static_cast<size_t>(y - 1)] = wrapped_[static_cast<size_t>(y)];
  wrapped_[static_cast<size_t>(bottom - 1)] = false;
}

void ScreenText::Clear(int left, int top, int right, int bottom) {
  last_ = nullptr;
  left = std::max(left, 1);
  right = std::min(right, width_);
  for (int y = std::max(top, 1); y <= std::min(bottom, height_); ++y) {
    for (int x = left; x <= right; ++x) *At(x, y) = Cell{};
    if (right == width_) wrapped_[static_cast<size_t>(y - 1)] = false;
  }
  // Clearing part of the width or part of the region leaves the scroll-back alone.
  if (left == 1 && right == width_ && top <= scrolledTop_ && bottom >= scrolledBottom_) {
    scrolled_.clear();
    scrolledWrapped_.clear();
  }
}

namespace {

void TrimEmpty(CellRow& line) {
  while (!line.empty() && line.back().Empty()) line.pop_back();
}

}  // namespace

KeptText ScreenText::Keep(int top, int bottom, int x, int y) const {
  KeptText kept;
  top = std::clamp(top, 1, height_);
  bottom = std::clamp(bottom, top, height_);
  // Scroll-back from another region is not this window's text and is left out.
  const bool ownScrollBack = scrolledTop_ == top && scrolledBottom_ == bottom;
  std::vector<const CellRow*> rows;
  std::vector<bool> wraps;
  if (ownScrollBack) {
    for (size_t i = 0; i < scrolled_.size(); ++i) {
      rows.push_back(&scrolled_[i]);
      wraps.push_back(scrolledWrapped_[i]);
    }
  }
  // Index of the cursor's row in the combined list, where the scrolled rows come first.
  const size_t cursorRow = rows.size() + static_cast<size_t>(std::clamp(y, top, bottom) - top);
  for (int r = top; r <= bottom; ++r) {
    rows.push_back(&rows_[static_cast<size_t>(r - 1)]);
    wraps.push_back(wrapped_[static_cast<size_t>(r - 1)]);
  }
  CellRow line;
  bool cursorHere = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == cursorRow) {
      cursorHere = true;
      // Rows are still untrimmed here, so each earlier row of the line counts at full width: at
      // width 10, x = 5 on a line's second row gives 10 + 4 = 14.
      kept.cursorOffset = static_cast<int>(line.size()) + std::clamp(x, 1, width_ + 1) - 1;
    }
    line.insert(line.end(), rows[i]->begin(), rows[i]->end());
    // The last row has nothing to join, so it ends its line even when marked as wrapped.
    if (wraps[i] && i + 1 < rows.size()) continue;
    TrimEmpty(line);
    if (cursorHere) kept.cursorLine = kept.lines.size();
    kept.lines.push_back(std::move(line));
    line.clear();
    cursorHere = false;
  }
  // Nothing written after the cursor's line is of use.
  while (kept.lines.size() > kept.cursorLine + 1 && kept.lines.back().empty()) kept.lines.pop_back();
  return kept;
}

LaidOutText LayOut(const KeptText& text, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  LaidOutText out;
  int cursorRow = 0, cursorColumn = 0, lastWritten = -1;
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const CellRow& line = text.lines[i];
    const int first = static_cast<int>(out.rows.size());
    // An empty line still takes one row. 14 cells at width 6 give rows of 6, 6 and 2.
    for (size_t at = 0; at < line.size() || at == 0; at += static_cast<size_t>(width)) {
      const size_t end = std::min(line.size(), at + static_cast<size_t>(width));
      out.rows.emplace_back(line.begin() + static_cast<std::ptrdiff_t>(std::min(at, line.size())),
                            line.begin() + static_cast<std::ptrdiff_t>(end));
      out.continues.push_back(end < line.size());
      if (end == at) break;
    }
    if (!line.empty()) lastWritten = static_cast<int>(out.rows.size()) - 1;
    if (i == text.cursorLine) {
      const int count = static_cast<int>(out.rows.size()) - first;
      int row = text.cursorOffset / width, column = text.cursorOffset % width;
      // Offset 4 in a line of 4 cells at width 4 gives row 1, which does not exist; it becomes row
      // 0, column 4. The same holds for a cursor beyond the trimmed text.
      if (row >= count) {
        // At the end of a line that fills its last row: after its last column.
        row = count - 1;
        column = std::min(width, text.cursorOffset - row * width);
      }
      cursorRow = first + row;
      cursorColumn = column;
    }
  }
  int last = std::max(cursorRow, lastWritten);
  out.first = std::max(0, last - height + 1);
  // The cursor wins over later text: with the cursor in row 0, text down to row 9 and height 4,
  // first falls from 6 to 0 and rows 0-3 are shown.
  if (cursorRow < out.first) out.first = cursorRow;
  last = std::min(last, out.first + height - 1);
  out.shown = last - out.first + 1;
  out.cursorRow = cursorRow - out.first;
  out.cursorColumn = cursorColumn;
  return out;
}

}  // namespace quorvant
