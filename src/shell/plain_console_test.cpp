// The plain console: a transcript without escape codes.
#include "shell/plain_console.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/fake_console.h"

namespace quorvant {
namespace {

// Runs console calls against a FakeConsole and compares the captured transcript byte for byte,
// then checks the fixed size and the break-key rule. Each table row gets a console of its own, so
// a cursor column or a held-back CR cannot leak from one case into the next.
TEST(PlainConsole, TurnsCursorMovesIntoBlanksAndLineEnds) {
  struct Case {
    const char* what;
    std::function<void(Console&)> act;
    const char* out;
  };
  // Expected blanks follow from the tracked column. After "ab" it is 3, so a move to 6 pads three.
  // After "abc" it is 4, so a move to 2 needs a new line and then one blank.
  const Case cases[] = {
      {"a move right writes blanks", [](Console& c) { c.Write("ab"); c.GotoXY(6, 1); c.Write("x"); },
       "ab   x"},
      {"a move right with nothing after it writes nothing",
       [](Console& c) { c.Write("ab"); c.GotoXY(6, 1); c.NewLine(); }, "ab\n"},
      {"a move left starts a new line",
       [](Console& c) { c.Write("abc"); c.GotoXY(2, 1); c.Write("x"); }, "abc\n x"},
      {"a move to another row starts a new line",
       [](Console& c) { c.Write("abc"); c.GotoXY(4, 5); c.Write("x"); }, "abc\n   x"},
      {"clearing writes nothing", [](Console& c) { c.Write("a"); c.ClearWindow(); c.ClearToEol(); c.Write("b"); },
       "a\nb"},
      {"colours write nothing", [](Console& c) { c.TextColor(4); c.TextBackground(1); c.Write("x"); }, "x"},
      {"CR LF becomes LF", [](Console& c) { c.Write("a\r\nb\r"); c.Write("\n"); }, "a\nb\n"},
      {"the bell is byte 7", [](Console& c) { c.Beep(); }, "\a"},
  };
  for (const Case& c : cases) {
    FakeConsole con;
    c.act(con);
    EXPECT_EQ(con.Take(), c.out) << c.what;
  }
}

TEST(PlainConsole, IsEightyByTwentyFive) {
  FakeConsole con;
  EXPECT_EQ(con.Width(), 80);
  EXPECT_EQ(con.Height(), 25);
  EXPECT_FALSE(con.IsTerminal());
}

TEST(PlainConsole, BreakPollsNeverTakePipedKeys) {
  // The literal is split because a, b and c are hex digits and would otherwise extend the \x1b
  // escape.
  FakeConsole piped("\x1b" "abc");
  EXPECT_FALSE(piped.BreakKeyPressed());
  EXPECT_FALSE(piped.Interactive());
  EXPECT_EQ(piped.ReadKey(), 0) << "ESC a is Alt-A, still there for the loop";
  EXPECT_EQ(piped.ReadKey(), 0x1E);

  FakeConsole typed("\x1b", true);
  EXPECT_TRUE(typed.BreakKeyPressed());
  EXPECT_EQ(typed.ReadKey(), kKeyEsc);
}

}  // namespace
}  // namespace quorvant
