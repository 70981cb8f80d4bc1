// The pure part of poll: the trend bars, the table layout and the selection
// keys, the counts over the polls, the whole screen, and the lines of a pipe
// and a csv file.
#include "modbus/commands/poll_screen.h"

#include <gtest/gtest.h>

#include "shell/console.h"

namespace quorvant {
namespace {

PollRange Registers(int address, int count, ValueType type = ValueType::kU16,
                    WordOrder order = WordOrder::kAbcd) {
  PollRange r;
  r.type = kHreg;
  r.address = address;
  r.count = count;
  r.layout = {type, order};
  r.typed = type != ValueType::kU16 || order != WordOrder::kAbcd;
  return r;
}

PollReply Values(std::vector<uint16_t> cells) {
  PollReply r;
  r.kind = PollReply::kValues;
  r.values = std::move(cells);
  return r;
}
PollReply Failed(PollReply::Kind kind, uint8_t code = 0) {
  PollReply r;
  r.kind = kind;
  r.exceptionCode = code;
  return r;
}

int Columns(const std::string& utf8) {
  int n = 0;
  for (char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

std::string Text(const ScreenRow& row) {
  std::string out;
  for (const Span& s : row) out += s.text;
  return out;
}

TEST(PollScreen, TrendBarsScaleFromMinToMax) {
  std::optional<double> s[] = {0.0, 2.0, 7.0, std::nullopt, 14.0, 12.0};
  EXPECT_EQ(TrendBars(s, 0, 14), "▁▂▅ █▇");
  std::optional<double> flat[] = {5.0, 5.0};
  EXPECT_EQ(TrendBars(flat, 5, 5), "▁▁");
}

TEST(PollScreen, TableFillsColumnsThenPages) {
  struct Case {
    int values, selected, width, rows, entry;
    int wantRows, wantColumns, first, shown;
  } cases[] = {
      {4, 0, 79, 15, 10, 4, 1, 0, 4},       // a short list is one column
      {20, 0, 79, 15, 10, 15, 2, 0, 20},    // then the next column
      {125, 0, 79, 15, 10, 15, 6, 0, 90},   // as many columns as fit: a page
      {125, 100, 79, 15, 10, 15, 6, 90, 35},  // the page of the selected value
      {8, 0, 79, 15, 69, 8, 1, 0, 8},       // 64 binary digits: one column
      {40, 39, 30, 15, 69, 15, 1, 30, 10},  // wider than the screen: still one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values * 1000 + c.selected);
    TableLayout t = LayoutTable(c.values, c.selected, c.width, c.rows, c.entry);
    EXPECT_EQ(t.rows, c.wantRows);
    EXPECT_EQ(t.columns, c.wantColumns);
    EXPECT_EQ(t.first, c.first);
    EXPECT_EQ(t.shown, c.shown);
  }
}

TEST(PollScreen, KeysMoveTheSelectionWithinTheValues) {
  TableLayout t = LayoutTable(125, 0, 79, 15, 10);
  struct Case {
    int from, key, to;
  } cases[] = {
      {0, scan::kUp, 0},      {0, scan::kDown, 1},     {124, scan::kDown, 124},
      {3, scan::kRight, 18},  {18, scan::kLeft, 3},    {3, scan::kLeft, 0},
      {3, scan::kPgDn, 93},   {93, scan::kPgDn, 124},  {93, scan::kPgUp, 3},
      {50, scan::kHome, 0},   {50, scan::kEnd, 124},   {50, scan::kF1, 50},
  };
  for (const Case& c : cases) EXPECT_EQ(MoveSelection(c.from, c.key, t, 125), c.to) << c.from;
}

TEST(PollScreen, StateCountsKindsAndMarksChangedValues) {
  PollState s(Registers(10, 3));
  s.Record(Values({1, 2, 3}), 2000);
  EXPECT_FALSE(s.Changed(0) || s.Changed(1) || s.Changed(2));  // nothing before to differ from
  s.Record(Failed(PollReply::kNothing), 1'000'000);
  s.Record(Failed(PollReply::kException, 2), 1000);
  s.Record(Failed(PollReply::kMalformed), 3000);
  // Changes count against the last answer, across the failed polls.
  s.Record(Values({1, 5, 3}), 4000);
  EXPECT_TRUE(s.Changed(1));
  EXPECT_FALSE(s.Changed(0) || s.Changed(2));
  const PollStats& st = s.Stats();
  EXPECT_EQ(st.polls, 5);
  EXPECT_EQ(st.answered, 2);
  EXPECT_EQ(st.noAnswer, 1);
  EXPECT_EQ(st.exceptions, 1);
  EXPECT_EQ(st.malformed, 1);
  EXPECT_EQ(st.Errors(), 3);
  // The time of a poll without an answer is the timeout's: not a response time.
  EXPECT_EQ(st.MeanUs(), 2500);
  EXPECT_EQ(st.lastUs, 4000);
  ASSERT_EQ(s.History().size(), 5u);
  EXPECT_TRUE(s.History()[1].empty());
  EXPECT_EQ(s.Current(), (std::vector<uint16_t>{1, 5, 3}));
  for (size_t k = 0; k < PollState::kHistory; ++k) s.Record(Values({0, 0, 0}), 1);
  EXPECT_EQ(s.History().size(), PollState::kHistory);
}

TEST(PollScreen, ScreenShowsHeaderTableTrendAndKeys) {
  MessageCatalog c;
  PollState s(Registers(100, 3));
  for (uint16_t v : {10, 30, 20}) s.Record(Values({1, v, 65535}), 4200);
  s.Record(Failed(PollReply::kNothing), 0);
  s.Record(Values({1, 40, 65535}), 5000);
  s.selected = 1;
  auto rows = RenderPollScreen(s, "con0 rtu 1 COM1 9600 8N1", 10, c, 80, 25);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Text(rows[0]), "con0 rtu 1 COM1 9600 8N1");
  EXPECT_EQ(Text(rows[1]), "Polls: 5 of 10   Response time: last 5.0 ms, mean 4.4 ms");
  EXPECT_EQ(Text(rows[2]), "Errors: no answer 1, exception 0, malformed 0");
  EXPECT_EQ(Text(rows[3]), "");
  EXPECT_EQ(Text(rows[4]), " 100     1");
  EXPECT_EQ(Text(rows[5]), " 101    40");
  EXPECT_EQ(Text(rows[6]), " 102 65535");
  EXPECT_EQ(rows[5].back().style, Style::kSelectedChanged) << "chosen and changed";
  EXPECT_EQ(rows[4].back().style, Style::kNormal);
  EXPECT_EQ(Text(rows[21]), "hreg101 ▁▆▃ █  min 10  max 40");
  EXPECT_EQ(Text(rows[22]) + Text(rows[23]), "");  // the message rows
  EXPECT_EQ(Text(rows[24]), "Arrows cell  PgUp/PgDn page  F format: decimal  Esc end");
  EXPECT_EQ(rows[24][0], (Span{"Arrows", Style::kKey}));
  // The changed value of an unselected cell stands out; hex shows patterns.
  s.selected = 0;
  s.format = NumberFormat::kHex;
  rows = RenderPollScreen(s, "t", 0, c, 80, 25);
  EXPECT_EQ(rows[5].back(), (Span{"0028", Style::kChanged}));
  EXPECT_EQ(Text(rows[1]).substr(0, 10), "Polls: 5  ");
  EXPECT_EQ(Text(rows[21]), "hreg100 ▁▁▁ ▁  min 0001  max 0001");
  // Slots skipped by polls that overran show once there are any.
  s.Skip(3);
  rows = RenderPollScreen(s, "t", 10, c, 80, 25);
  EXPECT_EQ(Text(rows[1]).substr(0, 29), "Polls: 5 of 10, skipped 3   R");
}

TEST(PollScreen, AChangeStaysHighlightedForASecond) {
  MessageCatalog c;
  PollState s(Registers(100, 2));
  s.selected = 1;
  struct Step {
    int64_t nowMs;
    uint16_t value;  // of the first value; the second, chosen, follows it
    bool highlighted;
  };
  // Polls every 200 ms: a change shows for 1000 ms although the next poll
  // brings the same value; a poll that changes it again starts its second anew.
  const Step steps[] = {{0, 1, false},    {200, 2, true},   {400, 2, true},
                        {1100, 2, true},  {1200, 2, false}, {1400, 3, true},
                        {2399, 3, true},  {2400, 3, false}};
  for (const Step& step : steps) {
    s.nowMs = step.nowMs;
    s.Record(Values({step.value, step.value}), 1000);
    auto rows = RenderPollScreen(s, "t", 0, c, 80, 25);
    EXPECT_EQ(rows[4].back().style, step.highlighted ? Style::kChanged : Style::kNormal)
        << step.nowMs;
    EXPECT_EQ(rows[5].back().style,
              step.highlighted ? Style::kSelectedChanged : Style::kSelected)
        << step.nowMs;
  }
}

TEST(PollScreen, ManyValuesPageAndRowsStopBeforeTheLastColumn) {
  MessageCatalog c;
  PollState s(Registers(1, 125));
  s.Record(Values(std::vector<uint16_t>(125, 7)), 1000);
  s.selected = 124;
  auto rows = RenderPollScreen(s, std::string(100, 'x'), 0, c, 80, 25);
  EXPECT_EQ(Text(rows[3]), "Page 2 of 2");
  // 16 rows of 6 columns make a page of 96: the second page starts at 97.
  EXPECT_EQ(Text(rows[4]).substr(0, 11), "  97     7 ");
  EXPECT_EQ(Text(rows[0]), std::string(79, 'x'));
  // The trend shows the newest polls that fit beside the widest min and max
  // (here "7" of the first poll).
  for (int k = 0; k < 200; ++k) s.Record(Values(std::vector<uint16_t>(125, k % 2)), 1000);
  rows = RenderPollScreen(s, "t", 0, c, 80, 25);
  std::string bars;
  for (int k = 200 - 57; k < 200; ++k) bars += k % 2 ? "█" : "▁";
  EXPECT_EQ(Text(rows[21]), "hreg125 " + bars + "  min 0  max 1");
  EXPECT_EQ(Columns(Text(rows[21])), 79);
}

TEST(PollScreen, LinesOfAPipeAndACsvFile) {
  MessageCatalog c;
  const LocalTime t{2024, 2, 11, 9, 5, 7, 45'678};
  EXPECT_EQ(IsoLocalTime(t), "2024-02-11T09:05:07.045");
  // The traffic log's stamp: the microseconds whole.
  EXPECT_EQ(IsoLocalTime(t, 6), "2024-02-11T09:05:07.045678");
  PollRange f32 = Registers(100, 2, ValueType::kF32);
  EXPECT_EQ(PollLine(t, f32, Values({0x4366, 0x8000, 0xBF80, 0}), c),
            "2024-02-11T09:05:07.045,230.5,-1");
  EXPECT_EQ(CsvHeader(f32), "time,hreg100,hreg102");
  EXPECT_EQ(PollLine(t, f32, Failed(PollReply::kNothing), c), "2024-02-11T09:05:07.045,no answer");
  EXPECT_EQ(PollLine(t, f32, Failed(PollReply::kException, 2), c),
            "2024-02-11T09:05:07.045,exception 2");
  EXPECT_EQ(PollLine(t, f32, Failed(PollReply::kMalformed), c), "2024-02-11T09:05:07.045,malformed");
  PollStats none;
  none.Count(PollReply::kNothing, 1'000'000);
  EXPECT_EQ(SummaryLine(none, c), "Polls: 1, errors: 1, mean response time: -");
  none.skipped = 4;
  EXPECT_EQ(SummaryLine(none, c), "Polls: 1, errors: 1, mean response time: -, skipped slots: 4");
  EXPECT_EQ(FailureText(Failed(PollReply::kException, 2), c), "Modbus error: illegal data address.");
  EXPECT_EQ(FailureText(Failed(PollReply::kException, 11), c),
            "Modbus error: gateway target failed to respond.");
  EXPECT_EQ(FailureText(Failed(PollReply::kException, 7), c), "Modbus error: exception code 7");
}

}  // namespace
}  // namespace quorvant
