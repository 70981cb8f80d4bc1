// The intent record's text: its CRC, paths of any bytes, and records that a
// kill cut short or that were changed, which must not read.
#include "sys/intent_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace std::string_literals;

namespace quorvant {
namespace {

std::vector<IntentEntry> TwoFiles() {
  return {{192, 0x0A1B2C3D, "Ab12Cd", true, "/srv/qv/default/plant.ddt"},
          {24, 0xFFFFFFFF, "000000", false, "dir with blanks/50% \"x\"\n\x7f\xe4.cdt"s}};
}

bool SameEntries(const std::vector<IntentEntry>& a, const std::vector<IntentEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].length != b[i].length || a[i].crc != b[i].crc || a[i].suffix != b[i].suffix ||
        a[i].hadOld != b[i].hadOld || a[i].target != b[i].target)
      return false;
  return true;
}

TEST(IntentRecord, Crc32CheckValue) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
}

TEST(IntentRecord, RoundTripsAnyPathOnItsOwnLine) {
  const std::string text = EncodeIntentRecord(TwoFiles());
  const std::string first =
      "quorvant file set\nfile 192 0a1b2c3d Ab12Cd OLD /srv/qv/default/plant.ddt\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_NE(text.find(" NONE dir%20with%20blanks/50%25%20\"x\"%0a%7f\xe4.cdt\n"),
            std::string::npos);
  auto back = ParseIntentRecord(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameEntries(*back, TwoFiles()));
  // The room taken before the text was written reads as the record.
  EXPECT_TRUE(ParseIntentRecord(text + std::string(300, '\0')));
}

TEST(IntentRecord, ARecordCutShortOrChangedDoesNotRead) {
  const std::string text = EncodeIntentRecord(TwoFiles());
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(ParseIntentRecord(text.substr(0, cut))) << cut;
  for (size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    changed[at] ^= 0x01;
    EXPECT_FALSE(ParseIntentRecord(changed)) << at;
  }
  EXPECT_FALSE(ParseIntentRecord(text + "x"));
  EXPECT_FALSE(ParseIntentRecord(std::string(64, '\0')));
}

// Lines that are whole and sealed with a right CRC, but malformed.
TEST(IntentRecord, EveryFieldIsChecked) {
  auto sealed = [](const std::string& lines) {
    std::string body = "quorvant file set\n" + lines;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
    return body + "end " + crc + "\n";
  };
  ASSERT_TRUE(ParseIntentRecord(sealed("file 1 00000000 abcDE9 OLD a\n")));
  const char* bad[] = {
      "",                                          // no file
      "file 01 00000000 abcDE9 OLD a\n",           // a leading zero
      "file 1000000000000000 00000000 abcDE9 OLD a\n",  // too long a length
      "file -1 00000000 abcDE9 OLD a\n",
      "file 1 0000000 abcDE9 OLD a\n",             // seven hex digits
      "file 1 0000000G abcDE9 OLD a\n",
      "file 1 00000000 abcDE OLD a\n",             // a five-letter suffix
      "file 1 00000000 abc/E9 OLD a\n",
      "file 1 00000000 abcDE9 old a\n",
      "file 1 00000000 abcDE9 OLD \n",             // no path
      "file 1 00000000 abcDE9 OLD a b\n",          // a bare blank
      "file 1 00000000 abcDE9 OLD a%2\n",          // a cut escape
      "file 1 00000000 abcDE9 OLD a%41\n",         // an escape of a plain byte
      "file 1 00000000 abcDE9 OLD a%0A\n",         // upper-case hex
      "files 1 00000000 abcDE9 OLD a\n",
      "file 1 00000000 abcDE9 OLD a",              // no line end before "end"
  };
  for (const char* lines : bad) EXPECT_FALSE(ParseIntentRecord(sealed(lines))) << lines;
  std::string many;
  for (size_t i = 0; i <= kMaxIntentEntries; ++i) many += "file 1 00000000 abcDE9 OLD a\n";
  EXPECT_FALSE(ParseIntentRecord(sealed(many)));
  EXPECT_FALSE(ParseIntentRecord(sealed("file 1 00000000 abcDE9 OLD " +
                                        std::string(kMaxIntentRecordBytes, 'a') + "\n")));
}

}  // namespace
}  // namespace quorvant
