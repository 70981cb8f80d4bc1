#include "values/bool_word.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

TEST(BooleanWord, TakesTheEightWordsInAnyCaseAndNothingElse) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"on", true},    {"OFF", false},  {"True", true},  {"fAlSe", false}, {"YES", true},
      {"no", false},   {"1", true},     {"0", false},    {" on\r", true},  {"", std::nullopt},
      {"maybe", std::nullopt}, {"onn", std::nullopt}, {"01", std::nullopt}, {"o n", std::nullopt},
      {"2", std::nullopt},     {"y", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(BooleanWord(text), want) << text;
}

}  // namespace
}  // namespace quorvant
