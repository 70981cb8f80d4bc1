// The help command: the command list and the usage of one command.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/program.h"
#include "app/command_table.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Help, ListsEveryCommandSortedWithItsDescription) {
  testing::Fixture f;
  std::vector<std::string> lines = Lines(f.Run("help"));
  ASSERT_EQ(lines.size(), 2u + 4u + static_cast<size_t>(kCommandCount));
  EXPECT_EQ(lines[0], "Use 'help COMMAND' to show usage.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Note:");
  EXPECT_EQ(lines[4], "  - remote register: register of the connected device");
  EXPECT_EQ(lines[5], "");  // the note's own line break, then a line end
  std::vector<std::string> list(lines.begin() + 6, lines.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // Byte order puts add before and; xor is last.
  EXPECT_EQ(list.front(), "  add             addition mathematical operation");
  EXPECT_EQ(list[1], "  and             AND logical operations");
  EXPECT_EQ(list.back(), "  xor             XOR logical operations");
  auto at = [&](const std::string& word) {
    return std::find_if(list.begin(), list.end(),
                        [&](const std::string& l) { return l.rfind("  " + word + " ", 0) == 0; }) -
           list.begin();
  };
  EXPECT_LT(at("dec"), at("div"));
  EXPECT_LT(at("pow"), at("pow2"));
  EXPECT_EQ(list[at("exit")], "  exit     F10    exit");
  EXPECT_EQ(list[at("serwrite")], "  serwrite        write string to serial device");
}

TEST(Help, ShowsTheUsageOfOneCommand) {
  testing::Fixture f;
  EXPECT_EQ(f.Run("help copy"),
            "Usage this command:\n"
            "  copy con? dinp|coil con? coil [$]ADDRESS [[$]COUNT]\n"
            "Notes:\n"
            "  - The '?' value can be 0-7.\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  // The word may come from a variable; constants are not looked at.
  f.Run({"var c copy", "const k copy", "var empty"});
  EXPECT_EQ(f.Run("help $c").substr(0, 26), "Usage this command:\n  copy");
  struct Case {
    const char* line;
    const char* out;
  };
  const Case refused[] = {
      {"help COPY", "No such command!\n"},
      {"help $k", "No such command!\n"},
      {"help $empty", "No such command!\n"},
      {"help $nosuch", "No such command!\n"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(f.Run(c.line), c.out) << c.line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << c.line;
  }
  // The further forms follow the usage text.
  const std::string exitHead = "Usage this command:\n  exit\nAlso:\n  exit [$]CODE\n";
  EXPECT_EQ(f.Run("help exit").substr(0, exitHead.size()), exitHead);
}

// A console that says a person is at a terminal, so that listings page.
class TerminalConsole : public FakeConsole {
 public:
  using FakeConsole::FakeConsole;
  bool IsTerminal() override { return true; }
  bool Interactive() override { return true; }
};

TEST(Help, PagesByTheScreenHeightOnATerminal) {
  for (int height : {25, 30}) {
    TerminalConsole console(std::string(10, ' '));
    testing::FakeClock clock;
    testing::FakeSerialPort serial;
    testing::FakeNetwork net{clock};
    Program program(console, clock, serial, net);
    Context& ctx = program.ctx;
    ctx.screenHeight = height;
    Dispatch(ctx, "help");
    std::vector<std::string> lines = Lines(console.Take());
    // msg03 and the empty line are not counted; the note counts as one line
    // although it takes four rows.
    const size_t perPage = static_cast<size_t>(height - 6);
    const std::string pause = "Press a key to continue... ";
    std::vector<size_t> pauses;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == pause) pauses.push_back(i);
    ASSERT_EQ(pauses.size(), (1 + static_cast<size_t>(kCommandCount)) / perPage) << height;
    EXPECT_EQ(pauses[0], 2 + 4 + (perPage - 1)) << height;
    for (size_t k = 1; k < pauses.size(); ++k)
      EXPECT_EQ(pauses[k] - pauses[k - 1], perPage + 1) << height;
  }
}

}  // namespace
}  // namespace quorvant
