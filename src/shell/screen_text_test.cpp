// The text a terminal shows, kept and laid out again at another size.
#include "shell/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_console.h"

namespace quorvant {
namespace {

std::string Text(const CellRow& row) {
  std::string out;
  for (const Cell& c : row) out += c.Empty() ? std::string("_") : std::string(c.Text());
  return out;
}

std::vector<std::string> Shown(const LaidOutText& laid) {
  std::vector<std::string> rows;
  for (int r = 0; r < laid.shown; ++r) rows.push_back(Text(laid.rows[laid.first + r]));
  return rows;
}

// Writes the text from (x, y) as a terminal does, wrapping at the right edge
// and scrolling rows top..bottom at the bottom one.
void Type(ScreenText& s, int width, int top, int bottom, int& x, int& y, const std::string& text) {
  for (char c : text) {
    if (c == '\n') {
      if (y == bottom) s.Scroll(top, bottom); else ++y;
      x = 1;
      continue;
    }
    if (x > width) {
      s.MarkWrapped(y);
      if (y == bottom) s.Scroll(top, bottom); else ++y;
      x = 1;
    }
    s.Put(x++, y, c, 7, 0);
  }
}

TEST(ScreenText, KeepsTheWindowWithWhatScrolledOutAndRewrapsItsLines) {
  ScreenText s;
  s.Reset(10, 6);
  int x = 1, y = 2;
  // A window of rows 2-5 under a title row: six lines, one of 14 characters.
  s.Put(1, 1, 'T', 0, 7);
  Type(s, 10, 2, 5, x, y, "one\ntwo\nabcdefghijklmn\nfour\n> ab");
  const KeptText kept = s.Keep(2, 5, x, y);
  ASSERT_EQ(kept.lines.size(), 5u) << "the title row is not the window's";
  EXPECT_EQ(Text(kept.lines[2]), "abcdefghijklmn") << "wrapped rows are one line";
  EXPECT_EQ(kept.cursorLine, 4u);
  EXPECT_EQ(kept.cursorOffset, 4);

  struct Case {
    int width, height;
    std::vector<std::string> shown;
    int first, cursorRow, cursorColumn;
  };
  const Case cases[] = {
      {20, 10, {"one", "two", "abcdefghijklmn", "four", "> ab"}, 0, 4, 4},
      {6, 10, {"one", "two", "abcdef", "ghijkl", "mn", "four", "> ab"}, 0, 6, 4},
      {20, 3, {"abcdefghijklmn", "four", "> ab"}, 2, 2, 4},
      {3, 2, {"> a", "b"}, 9, 1, 1},
      {4, 2, {"four", "> ab"}, 6, 1, 4},  // the cursor after the last column
  };
  for (const Case& c : cases) {
    const LaidOutText laid = LayOut(kept, c.width, c.height);
    EXPECT_EQ(Shown(laid), c.shown) << c.width << "x" << c.height;
    EXPECT_EQ(laid.first, c.first) << c.width << "x" << c.height;
    EXPECT_EQ(laid.cursorRow, c.cursorRow) << c.width << "x" << c.height;
    EXPECT_EQ(laid.cursorColumn, c.cursorColumn) << c.width << "x" << c.height;
  }
  // At width 6 the long line's rows go on into the next: laid out again
  // later, they join once more.
  const LaidOutText narrow = LayOut(kept, 6, 10);
  EXPECT_EQ(narrow.continues, (std::vector<bool>{false, false, true, true, false, false, false}));
}

TEST(ScreenText, ClearingTheWindowForgetsItsScrollBack) {
  ScreenText s;
  s.Reset(10, 4);
  int x = 1, y = 1;
  Type(s, 10, 1, 4, x, y, "a\nb\nc\nd\ne\nf");
  EXPECT_EQ(s.Keep(1, 4, x, y).lines.size(), 6u);
  s.Clear(1, 1, 10, 4);
  x = y = 1;
  Type(s, 10, 1, 4, x, y, "g");
  const KeptText kept = s.Keep(1, 4, x, y);
  ASSERT_EQ(kept.lines.size(), 1u);
  EXPECT_EQ(Text(kept.lines[0]), "g");
}

// The terminal console keeps what its window showed over a new size and
// draws it again there, in its colours, the cursor where it was.
TEST(TerminalConsole, ShowsTheKeptTextOfItsWindowAfterANewSize) {
  FakeTerminal con("", 80, 25);
  con.Window(1, 2, 80, 24);
  con.TextColor(7);
  con.TextBackground(1);
  for (int k = 0; k < 30; ++k) con.WriteLine("line " + std::to_string(k));
  con.TextColor(14);
  con.Write("> typed");
  con.PendResize(100, 40);
  ASSERT_TRUE(con.TakeResize());
  con.Window(1, 2, 100, 39);
  con.TextColor(7);
  con.TextBackground(1);
  con.ClearWindow();
  con.Take();
  con.ShowKeptText();
  const std::string out = con.Take();
  // 38 rows take all 31 lines, the 8 that scrolled out of the old window of
  // 23 rows too.
  EXPECT_EQ(out.find("\x1b[2;1Hline 0\x1b[3;1Hline 1\x1b"), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("\x1b[31;1Hline 29\x1b[32;1H\x1b[93m> typed\x1b[37m\x1b[32;8H"),
            std::string::npos) << out;
  EXPECT_EQ(con.WhereX(), 8);
  EXPECT_EQ(con.WhereY(), 31);
  // Back to the old size: the last 23 rows, those before them scrolled out.
  con.PendResize(80, 25);
  ASSERT_TRUE(con.TakeResize());
  con.Window(1, 2, 80, 24);
  con.ClearWindow();
  con.Take();
  con.ShowKeptText();
  const std::string back = con.Take();
  EXPECT_EQ(back.find("\x1b[2;1Hline 8\x1b"), 0u) << back.substr(0, 80);
  EXPECT_EQ(con.WhereY(), 23);
  con.Take();
  con.ShowKeptText();
  EXPECT_EQ(con.Take(), "") << "shown once";
}

}  // namespace
}  // namespace quorvant
