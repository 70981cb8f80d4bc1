// The shared question and key helpers.
#include "shell/report.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant {
namespace {

TEST(AskOverwrite, ReadsExtendedKeysWhole) {
  // Shift-F6 and Ctrl-F10 arrive as 0 and the scan codes 59 and 67 hex, which
  // are the codes of "Y" and "g": neither may answer the question.
  const std::pair<const char*, bool> cases[] = {
      {"\x1b[17;2~n", false}, {"\x1b[17;2~y", true}, {"xqY", true}, {"N", false}, {"", false},
  };
  for (auto [keys, answer] : cases) {
    testing::Fixture f;
    f.console.Feed(keys);
    EXPECT_EQ(AskOverwrite(f.ctx), answer) << keys;
    EXPECT_EQ(f.console.Take(), "File exist, overwrite? (y/n)\n");
  }
}

}  // namespace
}  // namespace quorvant
