// The role extension and role rights parsers.
#include "modbus/wire/tls_role.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvant {
namespace {

std::optional<std::string> Role(std::vector<uint8_t> der) { return ParseRoleExtension(der); }

TEST(TlsRole, ReadsOneUtf8String) {
  EXPECT_EQ(Role({0x0C, 8, 'o', 'p', 'e', 'r', 'a', 't', 'o', 'r'}), "operator");
  EXPECT_EQ(Role({0x0C, 2, 0xC3, 0xA9}), "\xC3\xA9");
  std::vector<uint8_t> longForm{0x0C, 0x81, 200};
  longForm.resize(203, 'a');
  EXPECT_EQ(Role(longForm)->size(), 200u);
}

TEST(TlsRole, RefusesWhatIsNotExactlyOneShowableString) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x0C},
      {0x0C, 0},                         // empty
      {0x13, 2, 'a', 'b'},               // PrintableString, not UTF8String
      {0x0C, 3, 'a', 'b'},               // shorter than announced
      {0x0C, 1, 'a', 'b'},               // trailing byte
      {0x0C, 0x81, 2, 'a', 'b'},         // long form for a short length
      {0x0C, 0x80},                      // indefinite length
      {0x0C, 0x84, 0, 0, 0, 1, 'a'},     // too many length bytes
      {0x0C, 2, 'a', 0x0A},              // control character
      {0x0C, 2, 0xC0, 0x80},             // overlong NUL
      {0x0C, 3, 0xED, 0xA0, 0x80},       // surrogate
      {0x0C, 1, 0xFF},
  };
  for (const auto& der : bad) EXPECT_FALSE(Role(der)) << der.size();
  std::vector<uint8_t> tooLong{0x0C, 0x82, 0x01, 0x00};
  tooLong.resize(4 + 256, 'a');
  EXPECT_FALSE(Role(tooLong));
}

TEST(TlsRole, RightsListsAllAndNothing) {
  auto some = ParseFunctionRights(" 1, 2,3 ,4");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->count(), 4u);
  EXPECT_TRUE(some->test(3));
  EXPECT_FALSE(some->test(16));
  EXPECT_EQ(ParseFunctionRights("all")->count(), 256u);
  EXPECT_EQ(ParseFunctionRights("")->count(), 0u);
  for (const char* bad : {"1,,2", "0", "256", "3x", "all,3", ",", "-1", "99", "128", "9"})
    EXPECT_FALSE(ParseFunctionRights(bad)) << bad;
  // The user-defined ranges are function codes too.
  EXPECT_TRUE(ParseFunctionRights("65,72,100,110,43,23"));
  EXPECT_FALSE(ParseFunctionRights("73"));
}

// Each part of a bad value that is no function code is named, as written.
TEST(TlsRole, BadRightsItemsAreNamed) {
  EXPECT_EQ(BadRightsItems("1,2,99,x"), (std::vector<std::string>{"99", "x"}));
  EXPECT_EQ(BadRightsItems(" 3 , ,all"), (std::vector<std::string>{"", "all"}));
  EXPECT_TRUE(BadRightsItems("all").empty());
  EXPECT_TRUE(BadRightsItems("").empty());
  EXPECT_TRUE(BadRightsItems("1, 2,3 ,4").empty());
}

}  // namespace
}  // namespace quorvant
