// The pure part of the poll command: what the polls have brought (counts,
// response times, the last values and the history of the last polls), the
// trend line, the layout of the terminal screen as rows of styled text, and
// the lines written to a pipe and a csv file. No I/O here: the command draws the rows and writes the lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/wire/poll_reply.h"
#include "shell/catalog.h"
#include "shell/clock.h"
#include "values/value_text.h"

namespace quorvant {

// The polled cells (values/value_text.h has the range and the value texts).
using PollRange = CellRange;

// One block character per sample, from U+2581 for `lo` to U+2588 for `hi`
// (the lowest block for all when they are equal); a blank for a sample
// without a value.
std::string TrendBars(std::span<const std::optional<double>> samples, double lo, double hi);

// How the table of values fills the rows it has: a column of `rows` values,
// then the next column to the right, as many columns as the width takes; a
// page of values is what fits, and the page shown holds the selected value.
struct TableLayout {
  int rows = 1;
  int columns = 1;
  int columnWidth = 1;  // an entry and the gap after it
  int first = 0;        // first value on the page
  int shown = 0;        // values on the page
  int PerPage() const { return rows * columns; }
};
TableLayout LayoutTable(int values, int selected, int width, int maxRows, int entryWidth);
// The selection after an extended key (Up, Down, Left, Right, PgUp, PgDn,
// Home, End), kept within 0..values-1; other keys leave it.
int MoveSelection(int selected, int scanCode, const TableLayout& layout, int values);

// Counts and response times over the polls.
struct PollStats {
  int64_t polls = 0;
  int64_t answered = 0;  // polls that brought their values
  int64_t noAnswer = 0;
  int64_t exceptions = 0;
  int64_t malformed = 0;
  int64_t replies = 0;  // polls that brought any reply: their times make the mean
  int64_t lastUs = 0;
  int64_t totalUs = 0;
  int64_t skipped = 0;  // slots of the schedule missed by polls that overran

  void Count(PollReply::Kind kind, int64_t roundTripUs);
  int64_t Errors() const { return noAnswer + exceptions + malformed; }
  int64_t MeanUs() const { return replies > 0 ? totalUs / replies : 0; }
};

// Everything the screen shows, kept over the polls.
class PollState {
 public:
  // Polls kept for the trend line: more than any screen is wide.
  static constexpr size_t kHistory = 512;

  explicit PollState(const PollRange& range) : range_(range) {}

  // Counts the poll; its values become the current ones, and the values that
  // differ from the answer before are marked as changed at `nowMs`.
  void Record(const PollReply& reply, int64_t roundTripUs);
  // Slots of the schedule that passed while a poll ran.
  void Skip(int64_t slots) { stats_.skipped += slots; }

  const PollRange& Range() const { return range_; }
  const PollStats& Stats() const { return stats_; }
  // The last values, empty before the first answer.
  const std::vector<uint16_t>& Current() const { return current_; }
  bool Changed(int value) const { return value < static_cast<int>(changed_.size()) && changed_[value]; }
  // Shown as changed: by the last poll, or by one less than kHighlightMs
  // before `nowMs`, so that a change shows for a second even when the polls
  // come faster.
  bool Highlighted(int value) const;
  static constexpr int64_t kHighlightMs = 1000;
  // The cells of each poll kept, oldest first; empty for a poll without values.
  const std::deque<std::vector<uint16_t>>& History() const { return history_; }

  int selected = 0;
  NumberFormat format = NumberFormat::kDecimal;
  int64_t nowMs = 0;  // the monotonic time of the screen being drawn

 private:
  PollRange range_;
  PollStats stats_;
  std::vector<uint16_t> current_;
  std::vector<bool> changed_;
  std::vector<int64_t> changedAtMs_;  // when each value last changed
  std::deque<std::vector<uint16_t>> history_;
};

// A piece of a screen row and how it is shown.
enum class Style : uint8_t { kNormal, kChanged, kSelected, kKey, kSelectedChanged };
struct Span {
  std::string text;
  Style style = Style::kNormal;
  bool operator==(const Span&) const = default;
};
using ScreenRow = std::vector<Span>;

// The fixed rows of the screen, counted from 1 in a window `height` rows
// high: the title, the poll count with the response times, the errors by
// kind, a page line, the table from kTableTop down to height-5, the trend
// line at height-3, two message rows (what the exchange said, what the last
// poll got), and the keys on the last row. The console is at least 25 rows
// high, so the table has 14 rows or more.
constexpr int kTableTop = 5;
constexpr int kMessageRows = 2;
inline int MessageTop(int height) { return height - 2; }
inline int TableRows(int height) { return std::max(1, height - 4 - kTableTop); }

// The screen, one row per row of the window: `title` on the first, the rows
// given to the messages left empty. Rows stop short of the last column, so
// that writing them never wraps or scrolls.
std::vector<ScreenRow> RenderPollScreen(const PollState& state, const std::string& title,
                                        int64_t times, const MessageCatalog& catalog, int width,
                                        int height);
// The table the screen shows, for the key that moves the selection.
TableLayout ScreenTable(const PollState& state, int width, int height);

// The kind of a failed poll in a word or two: "no answer", "exception 2",
// "malformed".
std::string FailureWord(const PollReply& reply, const MessageCatalog& catalog);
// The line of one poll: the time of its start, then its values in decimal
// (bits 0 or 1), or the kind of its failure, separated by commas (a field
// quoted as a CSV file has it, should a translation hold a comma).
std::string PollLine(const LocalTime& start, const PollRange& range, const PollReply& reply,
                     const MessageCatalog& catalog);
// The header line of the csv file: "time", then each value's type word and
// first address ("hreg100").
std::string CsvHeader(const PollRange& range);
// "Polls: 6, errors: 4, mean response time: 12.3 ms"
std::string SummaryLine(const PollStats& stats, const MessageCatalog& catalog);
// A failed poll as a sentence, for the screen: "No answer.", the exception's
// message, the parsing error.
std::string FailureText(const PollReply& reply, const MessageCatalog& catalog);

}  // namespace quorvant
