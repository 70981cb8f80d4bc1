// Counts, trend line, screen layout and lines of the poll command.
#include "modbus/commands/poll_screen.h"

#include <algorithm>
#include <cmath>

#include "modbus/commands/outcome_text.h"
#include "shell/console.h"
#include "values/foreign_text.h"

namespace quorvant {

namespace {

// PadLeft pads but does not cut, so a longer address widens its entry beyond what ScreenTable
// reckoned with, and Cut drops what then runs past the row.
constexpr int kAddressWidth = 4;  // addresses up to 9999
constexpr int kColumnGap = 2;
// U+2581 LOWER ONE EIGHTH BLOCK up to U+2588 FULL BLOCK, in UTF-8.
constexpr const char* kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                    "\u2585", "\u2586", "\u2587", "\u2588"};

// Screen columns of UTF-8 text: bytes 10xxxxxx continue a character.
bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts characters, not bytes, each as one column: a trend block of three bytes counts 1.
int Columns(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return !Continues(c); }));
}

// The row cut after `room` columns, and without empty pieces.
ScreenRow Cut(ScreenRow row, int room) {
  ScreenRow out;
  for (Span& span : row) {
    if (room <= 0) break;
    int used = 0;
    size_t end = 0;
    for (; end < span.text.size(); ++end) {
      // Continuation bytes are passed even when the room is used up, so `end` stops only at the
      // start of a character. With room 2, "a", a three-byte block and "b" keep 4 bytes: the block
      // stays whole and "b" goes.
      if (Continues(span.text[end])) continue;
      if (used == room) break;
      ++used;
    }
    span.text.resize(end);
    room -= used;
    if (!span.text.empty()) out.push_back(std::move(span));
  }
  return out;
}

std::string PadLeft(const std::string& text, int width) {
  int missing = width - Columns(text);
  return missing > 0 ? std::string(static_cast<size_t>(missing), ' ') + text : text;
}

std::string MsText(int64_t us) {
  // Adding 50 rounds to the nearest tenth of a millisecond: 1250 us gives 13 tenths, "1.3", and
  // 1249 us gives 12, "1.2".
  const int64_t tenths = (us + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// "3.2 ms", or "-" before the first reply.
std::string MsOrDash(bool any, int64_t us, const MessageCatalog& c) {
  return any ? MsText(us) + c.Text(kPol05) : std::string("-");
}

const std::string& FormatName(NumberFormat format, const MessageCatalog& c) {
  // The names must stand in the catalog one after another from kPol16, in the order of
  // NumberFormat; a format added there needs its message at the matching place.
  return c.Text(static_cast<MessageId>(kPol16 + static_cast<int>(format)));
}

// "<F> key" markup: the text between "<" and ">" is a key.
void AddMarkup(ScreenRow& row, std::string_view text) {
  bool key = false;
  while (!text.empty()) {
    // Without a further mark the piece is the rest of the text and the loop ends. "<F> key" gives
    // an empty piece, which is dropped, then "F" as a key and " key" as normal text.
    size_t mark = text.find_first_of("<>");
    std::string_view piece = text.substr(0, mark);
    if (!piece.empty()) row.push_back({std::string(piece), key ? Style::kKey : Style::kNormal});
    if (mark == std::string_view::npos) break;
    key = text[mark] == '<';
    text.remove_prefix(mark + 1);
  }
}

ScreenRow TrendRow(const PollState& s, const MessageCatalog& c, int room) {
  const PollRange& r = s.Range();
  const int value = s.selected;
  ScreenRow row{{kRegisterTypeWords[r.type] + std::to_string(r.AddressOf(value)) + " "}};
  // The samples that fit after the name and before min and max, newest last.
  std::vector<std::optional<double>> samples;
  // Runs in step with `samples`, so that the index of the lowest or highest sample also finds its
  // cells. The pointers hold because the history is not changed while the row is built.
  std::vector<const std::vector<uint16_t>*> cells;
  const auto& history = s.History();
  // Min and max are among the values kept: the widest of them bounds both.
  int valueWidth = 0;
  for (const auto& cellsOfPoll : history)
    if (!cellsOfPoll.empty())
      valueWidth = std::max(valueWidth, Columns(ValueText(r, cellsOfPoll, value, s.format)));
  const int nameWidth = Columns(row[0].text);
  // The width of all that follows the bars; each 2 is the pair of blanks before a label. It must
  // match the text pushed at the end of this function, or Cut would take off part of the max.
  const int labels = 2 + Columns(c.Text(kPol11)) + valueWidth + 2 + Columns(c.Text(kPol12)) +
                     valueWidth;
  // At least one sample is taken even in a window too narrow for it; Cut then shortens the row.
  const size_t fit = static_cast<size_t>(std::max(1, room - nameWidth - labels));
  for (size_t k = history.size() > fit ? history.size() - fit : 0; k < history.size(); ++k) {
    samples.push_back(ValueNumber(r, history[k], value, s.format));
    cells.push_back(&history[k]);
  }
  // Both are set by the first sample with a value, so testing `lo` alone is enough below. The
  // strict comparisons keep the oldest of equal samples.
  std::optional<size_t> lo, hi;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (!samples[k]) continue;
    if (!lo || *samples[k] < *samples[*lo]) lo = k;
    if (!hi || *samples[k] > *samples[*hi]) hi = k;
  }
  if (!lo) return row;
  row.push_back({TrendBars(samples, *samples[*lo], *samples[*hi])});
  row.push_back({"  " + c.Text(kPol11) + ValueText(r, *cells[*lo], value, s.format) + "  " +
                 c.Text(kPol12) + ValueText(r, *cells[*hi], value, s.format)});
  return row;
}

}  // namespace

std::string TrendBars(std::span<const std::optional<double>> samples, double lo, double hi) {
  std::string out;
  for (const auto& x : samples) {
    if (!x) {
      out += ' ';
      continue;
    }
    // Eight blocks make seven steps: with lo 10 and hi 24, a sample of 12 gives 2 / 14 * 7 = 1,
    // the second block. Equal bounds are caught first, as they would divide by zero.
    int level = hi > lo ? static_cast<int>(std::lround((*x - lo) / (hi - lo) * 7)) : 0;
    out += kBlocks[std::clamp(level, 0, 7)];
  }
  return out;
}

// With 50 values, 40 selected, width 30, 16 rows and entries 10 wide, a column takes 12. Four
// columns are needed but (30 + 2) / 12 = 2 fit, so a page holds 32 values, the page shown starts
// at 32 and has the remaining 18.
TableLayout LayoutTable(int values, int selected, int width, int maxRows, int entryWidth) {
  TableLayout t;
  t.columnWidth = entryWidth + kColumnGap;
  t.rows = std::clamp(values, 1, std::max(1, maxRows));
  const int needed = (values + t.rows - 1) / t.rows;
  // The last column needs no gap after it, so one gap is added to the width before dividing.
  const int fit = std::max(1, (width + kColumnGap) / t.columnWidth);
  t.columns = std::clamp(needed, 1, fit);
  // The division comes first and drops the remainder, which brings the selection down to the first
  // value of its page.
  t.first = std::clamp(selected, 0, std::max(0, values - 1)) / t.PerPage() * t.PerPage();
  t.shown = std::min(t.PerPage(), values - t.first);
  return t;
}

// Values run down the columns, so Left and Right move by a whole column, and Down from the foot of
// one goes to the head of the next. A move past either end stops at the first or last value: with
// 16 rows, Left from 5 gives 0.
int MoveSelection(int selected, int scanCode, const TableLayout& t, int values) {
  int to = selected;
  switch (scanCode) {
    case scan::kUp: to -= 1; break;
    case scan::kDown: to += 1; break;
    case scan::kLeft: to -= t.rows; break;
    case scan::kRight: to += t.rows; break;
    case scan::kPgUp: to -= t.PerPage(); break;
    case scan::kPgDn: to += t.PerPage(); break;
    case scan::kHome: to = 0; break;
    case scan::kEnd: to = values - 1; break;
    default: break;
  }
  return std::clamp(to, 0, std::max(0, values - 1));
}

void PollStats::Count(PollReply::Kind kind, int64_t roundTripUs) {
  ++polls;
  switch (kind) {
    case PollReply::kValues: ++answered; break;
    // Returning here leaves `replies` and both times alone, so the last time stays that of the
    // last reply.
    case PollReply::kNothing: ++noAnswer; return;  // its time is the timeout's
    case PollReply::kException: ++exceptions; break;
    default: ++malformed; break;  // kMalformed: a poll's verdict has no other kinds
  }
  ++replies;
  lastUs = roundTripUs;
  totalUs += roundTripUs;
}

// `nowMs` must be set before the call, as it becomes the time of the changes found. The values of
// an answered poll must fill the whole range, since they are compared cell by cell with the ones
// before.
void PollState::Record(const PollReply& reply, int64_t roundTripUs) {
  stats_.Count(reply.kind, roundTripUs);
  if (history_.size() == kHistory) history_.pop_front();
  if (reply.kind != PollReply::kValues) {
    // The empty entry keeps the failed poll's place as a gap in the trend. The current values and
    // their marks stay, so the next answer is compared with the last one that came.
    history_.emplace_back();
    return;
  }
  history_.push_back(reply.values);
  changed_.assign(static_cast<size_t>(range_.count), false);
  // Only new entries get INT64_MIN, which stands for never changed; the times of earlier changes
  // survive.
  changedAtMs_.resize(changed_.size(), INT64_MIN);
  if (!current_.empty()) {
    const size_t step = static_cast<size_t>(range_.Step());
    for (size_t v = 0; v < changed_.size(); ++v) {
      // A value spans `step` cells and counts as changed when one of them differs: with a step of
      // 2, value 3 is compared in cells 6 and 7.
      changed_[v] = !std::equal(current_.begin() + v * step, current_.begin() + (v + 1) * step,
                                reply.values.begin() + v * step);
      if (changed_[v]) changedAtMs_[v] = nowMs;
    }
  }
  current_ = reply.values;
}

bool PollState::Highlighted(int value) const {
  if (Changed(value)) return true;
  if (value < 0 || value >= static_cast<int>(changedAtMs_.size())) return false;
  const int64_t at = changedAtMs_[static_cast<size_t>(value)];
  // INT64_MIN is ruled out before the subtraction, which would overflow with it. A change at 4500
  // still shows at 5499 and no longer at 5500, unless the last answer made it.
  return at != INT64_MIN && nowMs - at < kHighlightMs;
}

// Drawing and key moves must share this layout, so that Left and Right go to the column seen
// beside the selection. An entry is the address, a blank and the value.
TableLayout ScreenTable(const PollState& s, int width, int height) {
  return LayoutTable(s.Range().count, s.selected, width - 1, TableRows(height),
                     kAddressWidth + 1 + ValueWidth(s.Range(), s.format));
}

std::vector<ScreenRow> RenderPollScreen(const PollState& s, const std::string& title,
                                        int64_t times, const MessageCatalog& c, int width,
                                        int height) {
  const PollRange& r = s.Range();
  const PollStats& st = s.Stats();
  const int room = width - 1;
  std::vector<ScreenRow> rows(static_cast<size_t>(std::max(height, 1)));
  // Takes rows counted from 1 and pulls those outside the window to its first or last row, so in a
  // very low window rows overwrite one another instead of reaching past the vector.
  auto at = [&](int row) -> ScreenRow& {
    return rows[static_cast<size_t>(std::clamp(row, 1, static_cast<int>(rows.size())) - 1)];
  };

  at(1) = {{title}};
  std::string polls = c.Text(kPol01) + std::to_string(st.polls);
  if (times > 0) polls += c.Text(kPol02) + std::to_string(times);
  if (st.skipped > 0) polls += c.Text(kPol25) + std::to_string(st.skipped);
  at(2) = {{polls + "   " + c.Text(kPol03) + MsOrDash(st.replies > 0, st.lastUs, c) +
            c.Text(kPol04) + MsOrDash(st.replies > 0, st.MeanUs(), c)}};
  at(3) = {{c.Text(kPol06) + c.Text(kPol07) + " " + std::to_string(st.noAnswer) + ", " +
            c.Text(kPol08) + " " + std::to_string(st.exceptions) + ", " + c.Text(kPol09) + " " +
            std::to_string(st.malformed)}};

  const TableLayout t = ScreenTable(s, width, height);
  // The page line appears only when the values need more than one page. With 50 values at 32 a
  // page and the first shown 32, it gives page 2 of 2.
  if (t.PerPage() < r.count)
    at(kTableTop - 1) = {{c.Text(kPol13) + std::to_string(t.first / t.PerPage() + 1) +
                          c.Text(kPol02) + std::to_string((r.count + t.PerPage() - 1) / t.PerPage())}};
  const int valueWidth = ValueWidth(r, s.format);
  for (int k = 0; k < t.shown; ++k) {
    const int value = t.first + k;
    // Entries are appended column by column, so each row grows from left to right. Only the last
    // column can be short, hence no blanks are needed to keep the others in line.
    ScreenRow& row = at(kTableTop + k % t.rows);
    const int column = k / t.rows;
    if (column > 0) row.push_back({std::string(static_cast<size_t>(kColumnGap), ' ')});
    std::string address = PadLeft(std::to_string(r.AddressOf(value)), kAddressWidth) + " ";
    std::string text = PadLeft(ValueText(r, s.Current(), value, s.format), valueWidth);
    if (value == s.selected) {
      // The selected entry is one piece, so its style covers the address too; in the other entries
      // only the value is marked.
      row.push_back({address + text, s.Highlighted(value) ? Style::kSelectedChanged
                                                          : Style::kSelected});
    } else {
      row.push_back({address});
      row.push_back({text, s.Highlighted(value) ? Style::kChanged : Style::kNormal});
    }
  }

  at(height - 3) = TrendRow(s, c, room);
  AddMarkup(at(height), c.Text(kPol14) + FormatName(s.format, c) + c.Text(kPol15));
  // The one place where the rows are held to the width; the code above may build them too long.
  for (ScreenRow& row : rows) row = Cut(std::move(row), room);
  return rows;
}

// Expects a failed poll: kValues would take the default and read as malformed, so PollLine tests
// the kind first.
std::string FailureWord(const PollReply& reply, const MessageCatalog& c) {
  switch (reply.kind) {
    case PollReply::kNothing:
      return c.Text(kPol07);
    case PollReply::kException:
      return c.Text(kPol08) + " " + std::to_string(reply.exceptionCode);
    default:  // kMalformed
      break;
  }
  return c.Text(kPol09);
}

std::string PollLine(const LocalTime& start, const PollRange& range, const PollReply& reply,
                     const MessageCatalog& c) {
  std::string line = IsoLocalTime(start);
  if (reply.kind != PollReply::kValues) {
    line += ',';
    return line + CsvField(FailureWord(reply, c));
  }
  // Decimal whatever format the screen shows, in the same order as the columns of CsvHeader.
  for (int v = 0; v < range.count; ++v)
    line += "," + ValueText(range, reply.values, v, NumberFormat::kDecimal);
  return line;
}

std::string CsvHeader(const PollRange& range) {
  std::string line = "time";
  for (int v = 0; v < range.count; ++v)
    line += std::string(",") + kRegisterTypeWords[range.type] + std::to_string(range.AddressOf(v));
  return line;
}

std::string SummaryLine(const PollStats& st, const MessageCatalog& c) {
  // Errors include the polls without an answer, but the mean does not: of 6 polls with 3
  // unanswered, it is taken over 3.
  std::string line = c.Text(kPol01) + std::to_string(st.polls) + c.Text(kPol20) +
                     std::to_string(st.Errors()) + c.Text(kPol21) +
                     MsOrDash(st.replies > 0, st.MeanUs(), c);
  if (st.skipped > 0) line += c.Text(kPol26) + std::to_string(st.skipped);
  return line;
}

std::string FailureText(const PollReply& reply, const MessageCatalog& c) {
  switch (reply.kind) {
    case PollReply::kNothing:
      return c.Text(kPol22);
    case PollReply::kException:
      // An exception code without a message of its own is shown by its number.
      if (std::optional<MessageId> message = ExceptionMessage(reply.exceptionCode))
        return c.Text(*message);
      return c.Text(kPol23) + std::to_string(reply.exceptionCode);
    case PollReply::kValues:
      return {};
    default:  // kMalformed
      break;
  }
  return c.Text(kErr28);
}

}  // namespace quorvant
