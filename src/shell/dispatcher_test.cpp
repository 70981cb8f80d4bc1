// The tokenizer and the dispatcher.
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant {
namespace {

// Runs raw text through CleanLine and then SplitLine, tests Unquote by itself, and sends whole
// commands through a fixture. The tokenizer cases compare plain strings, while the Dispatch tests
// keep one fixture for several commands, so variables and the last result carry over from one run
// to the next.
struct SplitCase {
  const char* line;
  const char* word;
  std::vector<std::string> params;  // p1.. (the rest must be empty)
};

TEST(Tokenizer, SplitsByTheRules) {
  // In "a @ b" the blanks are not neighbours before the @ is removed, so both stay and p1 is
  // empty. In the last case the second blank is dropped, and the one left follows the backslash,
  // so it does not split.
  const SplitCase cases[] = {
      {"  help  ", "help", {}},
      {"print a\\ b", "print", {"a\\ b"}},
      {"print x@y", "print", {"xy"}},
      {"a @ b", "a", {"", "b"}},
      {"set a b c d e f g h i", "set", {"a", "b", "c", "d", "e", "f", "g"}},
      {"let\tx 1", "let\tx", {"1"}},
      {"print   \"hello world\"", "print", {"\"hello", "world\""}},
      {"\t if 1 = 1 then print x", "if", {"1", "=", "1", "then", "print", "x"}},
      {"x a\\  b", "x", {"a\\ b"}},
  };
  for (const SplitCase& c : cases) {
    std::string cleaned;
    ASSERT_TRUE(CleanLine(c.line, cleaned)) << c.line;
    ParsedCommand parsed = SplitLine(cleaned);
    EXPECT_EQ(parsed.word, c.word) << c.line;
    // The words h and i of the set case land in p8 and p9, beyond this loop.
    for (int i = 1; i <= 7; ++i) {
      std::string want = i <= static_cast<int>(c.params.size()) ? c.params[i - 1] : "";
      EXPECT_EQ(parsed.p[i], want) << c.line << " p" << i;
    }
  }
}

TEST(Tokenizer, SkipsEmptyColonAndAtLines) {
  std::string cleaned;
  for (const char* line : {"", ":eof", "@goto :eof", " \t ", "\t"})
    EXPECT_FALSE(CleanLine(line, cleaned)) << line;
  // The colon test reads the first character before trimming, so a leading blank lets the line
  // through.
  EXPECT_TRUE(CleanLine(" :eof", cleaned));
  EXPECT_EQ(cleaned, ":eof");
}

TEST(Tokenizer, CutsLinesLongerThan255) {
  std::string cleaned;
  // 6 + 300 = 306 characters go in.
  ASSERT_TRUE(CleanLine("print " + std::string(300, 'x'), cleaned));
  EXPECT_EQ(cleaned.size(), 255u);
}

TEST(Unquote, RemovesQuotesAndEscapedBlanks) {
  EXPECT_EQ(Unquote("\"Hello,\\ world\""), "Hello, world");
  // Inner quotes go too, not just the outer pair.
  EXPECT_EQ(Unquote("\"a\"b\""), "ab");
  EXPECT_EQ(Unquote("\""), "");
  EXPECT_EQ(Unquote("\"\""), "");
  EXPECT_EQ(Unquote("plain"), "");
  EXPECT_EQ(Unquote("\"open"), "");
}

TEST(Dispatch, RecordsResultsInQuestionMark) {
  testing::Fixture f;
  EXPECT_EQ(f.Run("var a.b 1"), "Illegal character in the variable name!\n");
  EXPECT_EQ(f.ctx.values.ResolveValue("$?"), "1");
  // An unknown word, a comment, exit and a blank line leave "?" alone.
  EXPECT_EQ(f.Run({"nosuch", "# note", "exit", "  ", " :x"}),
            "No such command!\nNo such command!\n");
  EXPECT_EQ(f.ctx.values.ResolveValue("$?"), "1");
  f.Run("cls");
  EXPECT_EQ(f.ctx.values.ResolveValue("$?"), "0");
  f.Run("var x");
  f.Run("beep");
  EXPECT_EQ(f.ctx.values.ResolveValue("$?"), "0");
}

TEST(Dispatch, PassesOnlyTheParametersAHandlerTakes) {
  testing::Fixture f;
  // var takes p1 and p2: the third word is never seen.
  f.Run("var v 5 extra");
  EXPECT_EQ(f.Value("v"), "5");
}

}  // namespace
}  // namespace quorvant
