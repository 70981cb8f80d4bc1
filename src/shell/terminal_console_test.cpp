// The terminal console: the sequences it writes and the cursor it tracks.
#include "shell/terminal_console.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/fake_console.h"

namespace quorvant {
namespace {

// Each test drives a FakeTerminal, whose output is captured, and compares the exact bytes written
// or the position the console tracks. Take() returns the capture and empties it, so a call whose
// result is ignored drops setup output before the next check.
TEST(TerminalConsole, MapsTheSixteenColoursAndEightBackgrounds) {
  FakeTerminal t;
  // Colour numbers hold blue in bit 0 and red in bit 2, ANSI the reverse: 1 becomes 34 and 4
  // becomes 31. From 8 on the bright codes starting at 90 apply.
  const std::pair<int, const char*> text[] = {
      {0, "\x1b[30m"},  {1, "\x1b[34m"},  {2, "\x1b[32m"},  {3, "\x1b[36m"},
      {4, "\x1b[31m"},  {5, "\x1b[35m"},  {6, "\x1b[33m"},  {7, "\x1b[37m"},
      {8, "\x1b[90m"},  {9, "\x1b[94m"},  {10, "\x1b[92m"}, {11, "\x1b[96m"},
      {12, "\x1b[91m"}, {13, "\x1b[95m"}, {14, "\x1b[93m"}, {15, "\x1b[97m"},
  };
  for (auto [colour, sgr] : text) {
    t.TextColor(colour);
    EXPECT_EQ(t.Take(), sgr) << colour;
  }
  t.TextColor(15);
  EXPECT_EQ(t.Take(), "") << "an unchanged colour writes nothing";
  t.TextBackground(1);
  EXPECT_EQ(t.Take(), "\x1b[44m");
  t.TextBackground(6);
  EXPECT_EQ(t.Take(), "\x1b[43m");
  // 9 gives the same sequence as 1; the 6 set in between keeps this from being an unchanged
  // colour.
  t.TextBackground(9);  // backgrounds are the eight dark colours
  EXPECT_EQ(t.Take(), "\x1b[44m");
}

TEST(TerminalConsole, TracksTheCursorLikeTheTerminal) {
  FakeTerminal t("", 80, 25);
  t.Write(std::string(80, 'x'));
  EXPECT_EQ(t.WhereX(), 80) << "the last column is written, the wrap waits";
  t.NewLine();
  EXPECT_EQ(t.WhereY(), 2) << "a line end after a full row is no empty line";
  // From column 1 of row 2, 80 characters fill that row and five go to row 3, leaving the cursor
  // in column 6.
  t.Write(std::string(85, 'y'));
  EXPECT_EQ(t.WhereX(), 6);
  EXPECT_EQ(t.WhereY(), 3);
  t.Write("ab\tc");
  EXPECT_EQ(t.WhereX(), 10) << "a tab goes to the next stop of eight";
  t.Write("\xc3\xa9\b");
  EXPECT_EQ(t.WhereX(), 10) << "a UTF-8 character takes one column";
  t.GotoXY(1, 25);
  t.Write("z\n\n");
  EXPECT_EQ(t.WhereY(), 25) << "the bottom row scrolls";
  t.Take();
  t.Write("a\r\nb");
  EXPECT_EQ(t.Take(), "a\r\r\nb");
}

TEST(TerminalConsole, WindowIsAScrollRegionWithAnOrigin) {
  FakeTerminal t("", 80, 25);
  std::vector<bool> changes;
  t.onRegionChange = [&](bool set) { changes.push_back(set); };
  t.Window(1, 2, 80, 24);
  EXPECT_EQ(t.Take(), "\x1b[2;24r\x1b[2;1H");
  t.GotoXY(5, 3);
  EXPECT_EQ(t.Take(), "\x1b[4;5H");
  EXPECT_EQ(t.WhereX(), 5);
  EXPECT_EQ(t.WhereY(), 3);
  // Screen row 24 is the window's row 23, since the window starts at row 2.
  t.GotoXY(99, 99);
  EXPECT_EQ(t.Take(), "\x1b[24;80H") << "moves stay inside the window";
  t.NewLine();
  EXPECT_EQ(t.WhereY(), 23) << "the window's last row scrolls";
  t.Take();
  t.ClearWindow();
  std::string cleared;
  for (int row = 2; row <= 24; ++row) cleared += "\x1b[" + std::to_string(row) + ";1H\x1b[K";
  EXPECT_EQ(t.Take(), cleared + "\x1b[2;1H");
  t.Window(1, 1, 80, 25);
  EXPECT_EQ(t.Take(), "\x1b[r\x1b[1;1H");
  t.ClearWindow();
  EXPECT_EQ(t.Take(), "\x1b[2J\x1b[1;1H");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  t.Window(11, 5, 20, 6);
  t.Take();
  // Window column 8 is screen column 18, so three blanks reach the right edge at 20 and the cursor
  // must then be put back.
  t.GotoXY(8, 1);
  t.Take();
  t.ClearToEol();
  EXPECT_EQ(t.Take(), "   \x1b[5;18H") << "clearing a narrow window's row writes blanks";
}

TEST(TerminalConsole, WritesControlCharactersAsMarks) {
  FakeTerminal t;
  t.Write("a\x1b[2Jb\x01\x7f\a");
  EXPECT_EQ(t.Take(), "a?[2Jb??\a");
  // Eight visible characters move the cursor to column 9; the bell takes no column.
  EXPECT_EQ(t.WhereX(), 9);
}

TEST(TerminalConsole, AsksWhereTheCursorStands) {
  // The k behind the answer is a typed key and must survive the reading of the position.
  FakeTerminal t("\x1b[7;12Rk", 80, 25);
  t.AskCursorPosition(100);
  EXPECT_EQ(t.Take(), "\x1b[6n");
  EXPECT_EQ(t.WhereY(), 7);
  EXPECT_EQ(t.WhereX(), 12);
  EXPECT_EQ(t.ReadKey(), 'k');

  FakeTerminal silent("", 80, 25);
  silent.AskCursorPosition(10);
  silent.Take();
  silent.Write("x");
  EXPECT_EQ(silent.Take(), "\x1b[25;1Hx") << "without an answer: the bottom row";
}

}  // namespace
}  // namespace quorvant
