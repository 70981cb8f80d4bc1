// dump: the table, the end-of-range rule, the two prompts and the colours on
// a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/program.h"
#include "testing/fixture.h"

namespace quorvant::testing {
namespace {

// Runs dump on fake consoles and checks the printed text and the result left in the context.
// Expected tables are joined from the header and the row helpers, which give each register a blank
// and a cell four wide and trim the line end, so a cell text must not exceed four characters. The
// Dump tests share one fixture, the prompt test takes a new state per case, and the terminal test
// wraps a program around a console that records cursor and colour calls as text.
std::string Row(const std::string& label, std::initializer_list<const char*> cells) {
  std::string row = label + " ";
  for (const char* c : cells) row += std::string(" ") + c + std::string(4 - std::strlen(c), ' ');
  row.erase(row.find_last_not_of(' ') + 1);
  return row + "\n";
}

std::string WordRow(const std::string& label) {
  return Row(label, {"0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
}

// Six blanks put the 0 in column 7, where a row's first cell starts after four label characters
// and two blanks.
const std::string kHeader = "      0    1    2    3    4    5    6    7    8    9\n";

class Dump : public ::testing::Test {
 protected:
  std::string Run(const std::string& line, const std::string& keys = {}) {
    f.console.Feed(keys);
    return f.Run(line);
  }
  Fixture f;
};

// 125 is rounded down to 120, so its value lands in the sixth cell of the first row.
TEST_F(Dump, DrawsTenRegistersARowFromTheRoundedStart) {
  f.ctx.registers.hreg[125] = 255;
  f.ctx.registers.hreg[310] = 0xABCD;
  std::string out = Run("dump hreg 125");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  std::string want = kHeader + Row("0120", {"0000", "0000", "0000", "0000", "0000", "00FF", "0000",
                                            "0000", "0000", "0000"});
  // These 18 rows, 0130 to 0300, complete a table of 20 with the first and the last. One leading
  // zero is enough for three-digit row numbers.
  for (int row = 130; row < 310; row += 10) want += WordRow("0" + std::to_string(row));
  want += Row("0310", {"ABCD", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
  EXPECT_EQ(out, want);
}

TEST_F(Dump, StopsAtTheEndOfTheAddressRange) {
  f.ctx.registers.coil[9999] = 1;
  f.ctx.registers.coil[9981] = 7;  // any non-zero byte is true
  struct Case {
    const char* line;
    int rows;
    CommandResult result;
  };
  // The result tells whether all 20 rows fitted. 9800 ends exactly with row 9990 and succeeds;
  // 9989 starts at 9980, prints the two rows left and fails.
  for (const Case& c : {Case{"dump hreg 9990", 1, kFailure}, Case{"dump hreg 9800", 20, kSuccess},
                        Case{"dump coil 9989", 2, kFailure}, Case{"dump ireg 9791", 20, kSuccess},
                        Case{"dump ireg 9781", 20, kSuccess}}) {
    std::string out = Run(c.line);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.rows + 1) << c.line;
    EXPECT_EQ(f.ctx.lastResult, c.result) << c.line;
  }
  std::string out = Run("dump coil 9989");
  EXPECT_EQ(out, kHeader + Row("9980", {"0", "1", "0", "0", "0", "0", "0", "0", "0", "0"}) +
                     Row("9990", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
}

// A refusal prints its message and no table. Address 0 is refused here although the start prompt
// accepts it, and the type word must be in lower case.
TEST_F(Dump, RefusesBadParameters) {
  const std::pair<const char*, const char*> cases[] = {
      {"dump coil 0", "2nd parameter: 1-9990\n"},
      {"dump coil 9991", "2nd parameter: 1-9990\n"},
      {"dump hreg x", "2nd parameter: 1-9990\n"},
      {"dump COIL 5", "1st parameter: dinp coil ireg hreg\n"},
  };
  for (const auto& [line, out] : cases) {
    EXPECT_EQ(Run(line), out) << line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << line;
  }
}

const std::string kTypePrompt = "Local register type (dinp/coil/ireg/hreg: 1/2/3/4): ";
const std::string kStartPrompt = "Start address (0-9990): ";

// Both prompts appear when the start address is missing, even if the line names a type. Without a
// terminal the address is printed once, in its final form: 12, backspace, 5 gives 15. Digits past
// the fourth are dropped, so 123456 gives 1234, and 9999 is lowered to 9990.
TEST(DumpPrompts, AskForTypeAndStart) {
  struct Case {
    const char* line;
    std::string keys;
    std::string out;
    CommandResult result;
  };
  // Address 0 is no register, so its cell shows a dash for bits and four dashes for words.
  const std::string bits0 = Row("0000", {"-", "1", "0", "0", "0", "0", "0", "0", "0", "0"});
  const Case cases[] = {
      {"dump", "4125\r", kTypePrompt + "4\n" + kStartPrompt + "125\n" + kHeader + WordRow("0120") +
                             WordRow("0130"),
       kSuccess},
      // Other keys, extended keys (Alt-M is 0 and the code of "2") and
      // letters are ignored at the type prompt.
      {"dump dinp", "05a\x1bm1" "12\b5\r",
       kTypePrompt + "1\n" + kStartPrompt + "15\n" + kHeader +
           Row("0010", {"1", "0", "0", "0", "0", "0", "0", "0", "0", "0"}) +
           Row("0020", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}),
       kSuccess},
      {"dump", "39999\r", kTypePrompt + "3\n" + kStartPrompt + "9990\n" + kHeader + WordRow("9990"),
       kFailure},
      {"dump", "3\b\r123456\r", kTypePrompt + "3\n" + kStartPrompt + "1234\n" + kHeader +
                                     WordRow("1230") + WordRow("1240"),
       kSuccess},
      // Enter without a digit is ignored; Up is ignored; a table from 0.
      {"dump hreg", "2\r\x1b[A0\r",
       kTypePrompt + "2\n" + kStartPrompt + "0\n" + kHeader + bits0 +
           Row("0010", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}),
       kSuccess},
      {"dump", "40\r", kTypePrompt + "4\n" + kStartPrompt + "0\n" + kHeader +
                           Row("0000", {"----", "0000", "0000", "0000", "0000", "0000", "0000", "0000",
                                        "0000", "0000"}) + WordRow("0010"),
       kSuccess},
      {"dump", "\x1b", kTypePrompt + "\n", kSuccess},
      {"dump", "412\x1b", kTypePrompt + "4\n" + kStartPrompt + "12\n", kSuccess},
      {"dump", "", kTypePrompt + "\n", kSuccess},  // end of input reads as Esc
  };
  for (const Case& c : cases) {
    // A fresh state each: an Esc at the end of the keys ends the input.
    Fixture f;
    f.ctx.screenHeight = 7;  // two data rows
    f.ctx.registers.dinp[10] = 1;
    f.ctx.registers.coil[1] = 1;
    // Set before the run so that a command leaving the result untouched shows up, also where Esc
    // ends it.
    f.ctx.lastResult = 9;
    f.console.Feed(c.keys);
    EXPECT_EQ(f.Run(c.line), c.out) << c.line << " keys " << c.keys;
    EXPECT_EQ(f.ctx.lastResult, c.result) << c.line << " keys " << c.keys;
  }
}

// Records colours and cursor moves as markers in the output, as a terminal
// would draw them.
class TerminalConsole : public FakeConsole {
 public:
  using FakeConsole::FakeConsole;
  bool IsTerminal() override { return true; }
  void TextColor(int c) override { Output() += "{f" + std::to_string(c) + "}"; }
  void TextBackground(int c) override { Output() += "{b" + std::to_string(c) + "}"; }
  void GotoXY(int column, int row) override {
    Output() += "{@" + std::to_string(column) + "," + std::to_string(row) + "}";
  }
  void ClearToEol() override { Output() += "{clr}"; }
};

TEST(DumpOnTerminal, InverseHeaderAndLabelsAndRedrawnDigits) {
  TerminalConsole console("3" "99999\r");
  FakeClock clock;
  FakeSerialPort serial;
  testing::FakeNetwork net{clock};
  Program program(console, clock, serial, net);
  Context& ctx = program.ctx;
  ctx.screenHeight = 7;  // two data rows, the second beyond 9999
  ctx.settings.foregroundColor = 2;
  ctx.settings.backgroundColor = 5;
  Dispatch(ctx, "dump");
  const std::string inverse = "{f5}{b2}";
  const std::string normal = "{f2}{b5}";
  // Three blanks follow the 9 because the inverse bar covers the whole last cell; kHeader ends at
  // the digit.
  const std::string bar = "0    1    2    3    4    5    6    7    8    9   ";
  std::string redraw;
  // The number is redrawn as it changes: the fourth nine makes 9999, which becomes 9990, and the
  // fifth draws nothing. The start prompt is 24 characters long, hence column 25.
  for (const char* digits : {"9", "99", "999", "9990"})
    redraw += std::string("{@25,2}{clr}") + digits;
  // A cursor move to column 7 replaces the header's six blanks, so the corner above the labels is
  // not drawn in inverse.
  EXPECT_EQ(console.Take(),
            kTypePrompt + "3\n" + kStartPrompt + redraw + "\n{@7,3}" + inverse + bar + normal +
                "\n" + inverse + "9990" + normal +
                "  0000 0000 0000 0000 0000 0000 0000 0000 0000 0000\n");
  EXPECT_EQ(bar.size(), 49u);  // columns 7 to 55
  EXPECT_EQ(ctx.lastResult, kFailure);
}

}  // namespace
}  // namespace quorvant::testing
