// Foreign texts: control characters of every kind replaced, well-formed
// UTF-8 kept; CSV fields quoted and guarded; bidirectional controls found.
#include "values/foreign_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace quorvant {
namespace {

TEST(ForeignText, ControlCharactersAreReplaced) {
  const std::string r(kReplacement);
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"Model 21", "Model 21"},
      {"\x1b[2J", r + "[2J"},                          // ESC
      {"a\ab\bc\rd\ne\tf", "a" + r + "b" + r + "c" + r + "d" + r + "e" + r + "f"},
      {"x\x7Fy", "x" + r + "y"},                       // DEL
      {"\x9B" "31m", r + "31m"},                       // an 8-bit CSI byte
      {"\xC2\x9B" "31m", r + "31m"},                   // U+009B, the CSI in UTF-8
      {"\xC2\x80\xC2\x9F\xC2\xA0", r + r + "\xC2\xA0"},  // C1 ends before U+00A0
      {"\xC2\xB0" "C 20\xE2\x82\xAC \xF0\x9F\x94\xA5",  // degree, euro, an emoji
       "\xC2\xB0" "C 20\xE2\x82\xAC \xF0\x9F\x94\xA5"},
      {"\xC0\xAF", r + r},                             // an overlong "/"
      {"\xED\xA0\x80", r + r + r},                     // a surrogate
      {"\xE2\x82", r + r},                             // cut short
      {"\xF5\x80\x80\x80", r + r + r + r},             // above U+10FFFF
      {"nul\0end"s, "nul" + r + "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
}

TEST(ForeignText, CsvFieldsAreQuotedAndFormulasGuarded) {
  struct Case {
    std::string text;
    CsvText kind;
    std::string field;
  } cases[] = {
      {"230.5", CsvText::kNumber, "230.5"},
      {"-12.5", CsvText::kNumber, "-12.5"},  // a number stays a number
      {"", CsvText::kForeign, ""},
      {"AB,CD", CsvText::kForeign, "\"AB,CD\""},
      {"say \"hi\"", CsvText::kForeign, "\"say \"\"hi\"\"\""},
      {"two\r\nlines", CsvText::kForeign, "\"two\r\nlines\""},
      {" padded ", CsvText::kForeign, "\" padded \""},
      {"=2+5*cmd|x", CsvText::kForeign, "'=2+5*cmd|x"},
      {"+1", CsvText::kForeign, "'+1"},
      {"-1", CsvText::kForeign, "'-1"},
      {"@SUM(A1)", CsvText::kForeign, "'@SUM(A1)"},
      {"\tx", CsvText::kForeign, "'\tx"},
      {"\rx", CsvText::kForeign, "\"'\rx\""},
      {"=a,b", CsvText::kForeign, "\"'=a,b\""},
      {"a=b", CsvText::kForeign, "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text, c.kind), c.field) << c.text;
}

TEST(ForeignText, BidirectionalControlsAreFound) {
  EXPECT_EQ(BidiControlAt("plain \xE2\x82\xAC"), std::string_view::npos);
  for (int third = 0xAA; third <= 0xAE; ++third)
    EXPECT_EQ(BidiControlAt("ab\xE2\x80"s + static_cast<char>(third)), 2u) << third;
  for (int third = 0xA6; third <= 0xA9; ++third)
    EXPECT_EQ(BidiControlAt("\xE2\x81"s + static_cast<char>(third) + "x"), 0u) << third;
  EXPECT_EQ(BidiControlAt("\xE2\x80\xA9\xE2\x81\xAA"), std::string_view::npos);  // neighbours
  EXPECT_EQ(BidiControlAt("\xE2\x80"), std::string_view::npos);
  EXPECT_EQ(BidiControlAt("\xE2\xE2\x80\xAE"), 1u);
}

}  // namespace
}  // namespace quorvant
