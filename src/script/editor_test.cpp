// edit: keys, stepping and scrolling of the line editor. On the plain console
// every redraw of the editor row becomes one output line "LLLL PPP text", so
// the rows show line number, position and the visible part of the line.
#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

// Keys as a terminal sends them.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";
const std::string kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C";
const std::string kIns = "\x1b[2~", kDel = "\x1b[3~", kPgUp = "\x1b[5~", kPgDn = "\x1b[6~";
const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kCtrlHome = "\x1b[1;5H",
                  kCtrlEnd = "\x1b[1;5F", kF1 = "\x1bOP";

const char kHeader[] =
    "Scroll: [Home][PgUp][Up]-[Down][PgDn][End]\n"
    "Move:   [Ctrl-Home][Ctrl-Left][Left]-[Right][Ctrl-Right][Ctrl-End]\n"
    "Edit:   [Ins][Del][Esc]\n\n";

std::string Repeat(const std::string& key, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += key;
  return out;
}

std::string Row(int line, int position, const std::string& visible) {
  char head[16];
  std::snprintf(head, sizeof head, "%04d %03d", line, position);
  return visible.empty() ? head : std::string(head) + " " + visible;
}

struct Editor : ScriptTest {
  Editor() {
    ctx.script.buffer.scriptLoaded = true;
    for (int i = 1; i <= 12; ++i) ctx.script.buffer.lines[i - 1] = "l" + std::to_string(i);
    ctx.script.buffer.lineCount = 12;
  }
  // Runs edit on this script with the keys, ended by the end of input (read
  // as Esc), and returns the last drawn row. Each call gets a fresh console,
  // since an ended input stays ended.
  std::string Edit(const std::string& keys, const std::string& params = "") {
    Fixture session;
    session.ctx.script.buffer = ctx.script.buffer;
    session.console.Feed(keys);
    std::string out = session.Run("edit" + (params.empty() ? "" : " " + params));
    ctx.script.buffer = session.ctx.script.buffer;
    EXPECT_EQ(out.rfind(kHeader, 0), 0u) << out;
    EXPECT_EQ(session.ctx.lastResult, kSuccess);
    std::vector<std::string> rows;
    size_t pos = sizeof kHeader - 1;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end > pos) rows.push_back(out.substr(pos, end - pos));
      pos = end + 1;
    }
    return rows.empty() ? "" : rows.back();
  }
  std::string& Line(int n) { return ctx.script.buffer.lines[n - 1]; }
};

TEST_F(Editor, RefusesWithoutScriptOrWithABadLineNumber) {
  for (const char* bad : {"edit 0", "edit 1025", "edit x", "edit $one"}) {
    EXPECT_EQ(Run(bad), "1st parameter: 1-1024\n") << bad;
    EXPECT_EQ(ctx.lastResult, kFailure);
  }
  ctx.script.buffer.scriptLoaded = false;
  EXPECT_EQ(Run("edit"), "No script loaded.\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
}

TEST_F(Editor, OverwritesInsertsAndDeletes) {
  Line(1) = "abc";
  // Typing x at position 3 leaves abx and moves right.
  EXPECT_EQ(Edit(kRight + kRight + "x"), Row(1, 4, "abx"));
  EXPECT_EQ(Line(1), "abx");
  EXPECT_EQ(Edit(kDel), Row(1, 1, "bx"));
  EXPECT_EQ(Edit(kIns + kIns + "Z"), Row(1, 4, "  Zx"));
  // Ins on an empty line gives one blank, which can then be overwritten.
  Line(2) = "";
  EXPECT_EQ(Edit(kIns, "2"), Row(2, 2, " "));
  EXPECT_EQ(Line(2), " ");
  Edit(kLeft + "q", "2");
  EXPECT_EQ(Line(2), "q");
  // Del beyond the end does nothing.
  Edit(kRight + kRight + kDel, "2");
  EXPECT_EQ(Line(2), "q");
}

TEST_F(Editor, TypingBeyondTheEndFillsTheGapWithBlanks) {
  Line(3) = "";
  EXPECT_EQ(Edit(kRight + kRight + "e", "3"), Row(3, 4, "  e"));
  EXPECT_EQ(Line(3), "  e");
  Edit(Repeat(kRight, 5) + kIns, "3");
  EXPECT_EQ(Line(3), "  e   ");
}

TEST_F(Editor, ControlCharactersOverwriteAndShowAsQuestionMarks) {
  Line(1) = "abc";
  // Enter and Backspace are ordinary characters here.
  EXPECT_EQ(Edit("\r\x7f"), Row(1, 3, "??c"));
  EXPECT_EQ(Line(1), "\r\bc");
  Edit(kF1);  // other extended keys do nothing
  EXPECT_EQ(Line(1), "\r\bc");
}

TEST_F(Editor, ShortLineLetsTheCursorPassItsEndWithoutScrolling) {
  std::string forty(40, 'a');
  Line(1) = forty;
  // Position 40 is column 49; Ctrl-End stops there.
  EXPECT_EQ(Edit(kCtrlEnd), Row(1, 40, forty));
  // Right goes on to the right column (position 70) and no further.
  EXPECT_EQ(Edit(Repeat(kRight, 100)), Row(1, 70, forty));
  // Ctrl-End beyond the end does nothing; Ctrl-Home goes back to position 1.
  EXPECT_EQ(Edit(Repeat(kRight, 50) + kCtrlEnd), Row(1, 51, forty));
  EXPECT_EQ(Edit(Repeat(kRight, 50) + kCtrlHome), Row(1, 1, forty));
}

TEST_F(Editor, LongLineScrollsOneCharacterPerStep) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>('0' + i % 10);
  Line(1) = text;
  EXPECT_EQ(Edit(Repeat(kRight, 69)), Row(1, 70, text.substr(0, 70)));
  EXPECT_EQ(Edit(Repeat(kRight, 70)), Row(1, 71, text.substr(1, 70)));
  // Ctrl-End: position 100 with the last 70 characters in the field; Right
  // does not scroll past the end of the line.
  EXPECT_EQ(Edit(kCtrlEnd), Row(1, 100, text.substr(30)));
  EXPECT_EQ(Edit(kCtrlEnd + kRight), Row(1, 100, text.substr(30)));
  // Ten steps left move the cursor inside the field; at the left column the
  // text moves instead.
  EXPECT_EQ(Edit(kCtrlEnd + kCtrlLeft), Row(1, 90, text.substr(30)));
  EXPECT_EQ(Edit(kCtrlEnd + Repeat(kCtrlLeft, 7)), Row(1, 30, text.substr(29, 70)));
  EXPECT_EQ(Edit(kCtrlEnd + kCtrlHome), Row(1, 1, text.substr(0, 70)));
  EXPECT_EQ(Edit(kCtrlRight + kCtrlRight + kCtrlLeft + kCtrlLeft + kCtrlLeft),
            Row(1, 1, text.substr(0, 70)));
  // Overwriting at a scrolled position changes that character.
  Edit(kCtrlEnd + "X");
  EXPECT_EQ(Line(1), text.substr(0, 99) + "X");
}

TEST_F(Editor, ChangesLinesWithinLineCount) {
  struct Case {
    std::string keys;
    const char* start;
    int line;
  };
  const Case cases[] = {
      {kPgDn, "5", 12},  {kPgUp, "5", 1},   {kPgDn, "1", 11},     {kPgUp, "12", 2},
      {kDown, "12", 12}, {kUp, "1", 1},     {kDown + kDown, "", 3}, {kEnd, "3", 12},
      {kHome, "9", 1},   {kEnd + kUp, "", 11},
      // Above lineCount (given to edit): Down and PgDn stay, Up and End go back.
      {kDown, "50", 50}, {kPgDn, "50", 50}, {kUp, "50", 49},    {kEnd, "50", 12},
  };
  for (const Case& c : cases) {
    std::string row = Edit(c.keys, c.start);
    EXPECT_EQ(row.substr(0, 4), Row(c.line, 1, "").substr(0, 4)) << c.start << " " << row;
  }
  // Cursor and scroll stay when the line changes.
  EXPECT_EQ(Edit(kRight + kRight + kDown), Row(2, 3, "l2"));
  ctx.script.buffer.lineCount = 0;
  EXPECT_EQ(Edit(kEnd + kPgDn, "7"), Row(1, 1, "l1"));
}

TEST_F(Editor, LinesStopGrowingAt255Characters) {
  Line(1) = std::string(255, 'a');
  Edit(kIns);
  EXPECT_EQ(Line(1), std::string(255, 'a'));
  // A 300-character line scrolled to its end leaves position 300 for the
  // next line, which is empty.
  Line(1) = std::string(300, 'a');
  Line(2) = "";
  EXPECT_EQ(Edit(kCtrlEnd + kDown + "b" + kIns), Row(2, 300, ""));
  EXPECT_EQ(Line(2), "");
  EXPECT_EQ(Edit(kCtrlEnd + kDown + Repeat(kLeft, 45) + "b"),
            Row(2, 256, std::string(24, ' ') + "b"));
  EXPECT_EQ(Line(2), std::string(254, ' ') + "b");
}

}  // namespace
}  // namespace quorvant::testing
