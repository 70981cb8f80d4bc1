// The map file reader: header in any order, both separators, quotes and
// comments, the defaults of each column, and one error per bad row naming
// its line and column.
#include "modbus/map/map_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace quorvant {
namespace {

// Points keep the order of their rows, and blank and comment lines are skipped both before the
// header and between rows. The header here puts address first and every line ends in CRLF, so a
// reader that relied on column positions, or left the CR in the last field, would fail.
TEST(MapFile, ReadsColumnsInAnyOrderWithTheirDefaults) {
  const MapFile f = ParseMapFile(
      "# a comment line\r\n"
      "\r\n"
      "Address;NAME;table;type;order;scale;offset;unit;description;access\r\n"
      "1;Voltage_L1;ireg;f32;cdab;0.1;-5;V;\"Voltage; L1 \"\"phase\"\"\";\r\n"
      "  # indented comment\r\n"
      "5;relay.1;coil;;;;;;;r\r\n"
      "7;state;hreg;bit15;;;;;;\r\n"
      "9;model;hreg;text8;badc;;;;;\r\n"
      "100;plain;hreg;;;;;;;\r\n");
  // The streamed text is evaluated only when the check fails, so errors[0] is never read from an
  // empty list.
  ASSERT_TRUE(f.errors.empty()) << f.errors[0].line << " " << f.errors[0].column;
  ASSERT_EQ(f.points.size(), 5u);
  const MapPoint& v = f.points[0];
  EXPECT_EQ(v.name, "Voltage_L1");
  EXPECT_EQ(v.table, kIreg);
  EXPECT_EQ(v.address, 1);
  EXPECT_EQ(PointTypeWord(v), "f32");
  EXPECT_EQ(PointOrderWord(v), "cdab");
  EXPECT_DOUBLE_EQ(static_cast<double>(v.scale), 0.1);
  EXPECT_DOUBLE_EQ(static_cast<double>(v.offset), -5);
  EXPECT_EQ(v.unit, "V");
  // Inside quotes the separator is plain text and a doubled quote stands for one.
  EXPECT_EQ(v.description, "Voltage; L1 \"phase\"");
  EXPECT_FALSE(v.writable);  // ireg defaults to r
  EXPECT_EQ(PointTypeWord(f.points[1]), "bool");
  // This row says r itself, so it does not show what a coil defaults to.
  EXPECT_FALSE(f.points[1].writable);
  EXPECT_EQ(f.points[2].kind, PointKind::kBit);
  // For a bit point size holds the bit number, 15 from bit15, not a length.
  EXPECT_EQ(f.points[2].size, 15);
  EXPECT_TRUE(f.points[2].writable);  // hreg defaults to rw
  // The number in text8 counts registers, not characters: the point covers hreg 9 to 16.
  EXPECT_EQ(f.points[3].Cells(), 8);
  EXPECT_EQ(PointTypeWord(f.points[4]), "u16");
  // The search ignores case and gives the index in points, or -1 for a name not found.
  EXPECT_EQ(FindPoint(f.points, "VOLTAGE_l1"), 0);
  EXPECT_EQ(FindPoint(f.points, "nothing"), -1);
}

TEST(MapFile, CommaHeaderKeepsSemicolonsInFields) {
  // The header line settles the separator for the rows. Row 2 has four fields, the last being m;s;
  // were a semicolon a separator too, it would have five.
  const MapFile f = ParseMapFile("name,table,address,unit\nx,hreg,3,m;s\n");
  ASSERT_TRUE(f.errors.empty());
  EXPECT_EQ(f.points[0].unit, "m;s");
}

// A byte-order mark opens a file saved as "CSV UTF-8"; only there is it
// skipped, anywhere else it is part of the field it stands in.
TEST(MapFile, ALeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  // The mark has to go before the line is examined: left in place, it would keep the quote from
  // standing at the start of its field and the # from opening a comment line.
  for (const std::string& text : {bom + "name,table,address\r\nx,hreg,3\r\n",
                                  bom + "\"Name\";\"Table\";\"Address\"\nx;hreg;3\n",
                                  bom + "# exported\nname,table,address\nx,hreg,3\n"}) {
    const MapFile f = ParseMapFile(text);
    ASSERT_TRUE(f.errors.empty()) << text << ": column " << f.errors[0].column;
    ASSERT_EQ(f.points.size(), 1u) << text;
    EXPECT_EQ(f.points[0].name, "x");
    EXPECT_EQ(f.points[0].address, 3);
  }
  const MapFile inner = ParseMapFile("name,table,address\n" + bom + "x,hreg,3\n");
  ASSERT_EQ(inner.errors.size(), 1u);
  EXPECT_EQ(inner.errors[0].line, 2);
  EXPECT_EQ(inner.errors[0].column, "name");
  // Only one mark is dropped. The second stays in the first header field, which then matches no
  // column, so the error gives the field's position, 1, instead of a name.
  const MapFile twice = ParseMapFile(bom + bom + "name,table,address\nx,hreg,3\n");
  ASSERT_FALSE(twice.errors.empty());
  EXPECT_EQ(twice.errors[0].line, 1);
  EXPECT_EQ(twice.errors[0].column, "1");
}

// Each bad row gives one error (its first fault); no point is kept.
TEST(MapFile, EveryBadRowIsNamedAndNothingLoads) {
  // column is the header's word for the field, or the field's number when the header has none, as
  // for a ninth field under eight columns. rule is a default MessageId where form alone says what
  // is accepted. form starts with a space unless it is empty, and holds the accepted words or
  // range, or for a repeated name the line that had it first.
  struct Case {
    const char* row;
    const char* column;
    MessageId rule;
    const char* form;
  };
  // The top address depends on how many cells the type takes, as the last one must not pass 9999:
  // f64 takes 4, so it may start at 9996 at most, and text11 at 9989. Twenty nines do not fit in
  // 64 bits and must be refused, not wrapped into range. An order is checked against its type too:
  // cdab is accepted for u32 but not for text2.
  const Case cases[] = {
      {"bad name,hreg,1,,,,,", "name", kMap03, ""},
      {",hreg,1,,,,,", "name", kMap10, ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,hreg,1,,,,,", "name", kMap03, ""},
      {"a,word,1,,,,,", "table", MessageId{}, " coil dinp ireg hreg"},
      {"a,hreg,0,,,,,", "address", MessageId{}, " 1-9999"},
      {"a,hreg,10000,,,,,", "address", MessageId{}, " 1-9999"},
      {"a,hreg,99999999999999999999,,,,,", "address", MessageId{}, " 1-9999"},
      {"a,hreg,9997,f64,,,,", "address", MessageId{}, " 1-9996"},
      {"a,hreg,9990,text11,,,,", "address", MessageId{}, " 1-9989"},
      {"a,coil,1,u16,,,,", "type", MessageId{}, " bool"},
      {"a,hreg,1,bool,,,,", "type", MessageId{},
       " s16 u16 s32 u32 f32 s64 u64 f64 bit0-bit15 text1-text125"},
      {"a,hreg,1,bit16,,,,", "type", MessageId{},
       " s16 u16 s32 u32 f32 s64 u64 f64 bit0-bit15 text1-text125"},
      {"a,hreg,1,text0,,,,", "type", MessageId{},
       " s16 u16 s32 u32 f32 s64 u64 f64 bit0-bit15 text1-text125"},
      {"a,hreg,1,u32,wxyz,,,", "order", MessageId{}, " abcd cdab badc dcba"},
      {"a,hreg,1,text2,cdab,,,", "order", MessageId{}, " abcd badc"},
      {"a,hreg,1,bit2,dcba,,,", "order", MessageId{}, " abcd"},
      {"a,hreg,1,u16,,0,,", "scale", kMap06, ""},
      {"a,hreg,1,u16,,1e99999,,", "scale", kMap06, ""},
      {"a,hreg,1,u16,,1,x,", "offset", kMap05, ""},
      {"a,coil,1,,,2,,", "scale", MessageId{}, " 1"},
      {"a,ireg,1,,,,,rw", "access", MessageId{}, " r"},
      {"a,hreg,1,,,,,w", "access", MessageId{}, " r rw"},
      {"a,hreg,1,,,,,,x", "9", kMap09, ""},
      {"\"a,hreg,1,,,,,", "name", kMap08, ""},
      {"a,\"hreg\"x,1,,,,,", "table", kMap08, ""},
      {"first,hreg,1,,,,,", "name", kMap04, " 2"},  // the name of line 2, without case
  };
  for (const Case& c : cases) {
    const std::string text = std::string("name,table,address,type,order,scale,offset,access\n"
                                         "FIRST,hreg,1,,,,,\n") +
                             c.row + "\n";
    const MapFile f = ParseMapFile(text);
    ASSERT_EQ(f.errors.size(), 1u) << c.row;
    EXPECT_EQ(f.errors[0].line, 3) << c.row;
    EXPECT_EQ(f.errors[0].column, c.column) << c.row;
    EXPECT_EQ(f.errors[0].rule, c.rule) << c.row;
    EXPECT_EQ(f.errors[0].form, c.form) << c.row;
    EXPECT_TRUE(f.points.empty()) << c.row;
  }
}

// A missing column is reported by its name and an unknown one by its position in the header. Where
// the fault belongs to no column, such as a text without a header or a line that is too long,
// column is empty.
TEST(MapFile, HeaderFaults) {
  struct Case {
    // A std::string and not a const char*, because one text holds a NUL byte: the s suffix keeps
    // the literal's full length, where a conversion from a pointer would stop at the NUL.
    std::string text;
    int line;
    const char* column;
    MessageId rule;
  };
  const Case cases[] = {
      {"", 1, "", kMap14},
      {"# only a comment\n", 1, "", kMap14},
      {"name,table\n", 1, "address", kMap16},
      {"name,table,address,name\n", 1, "name", kMap15},
      {"name,table,address,colour\n", 1, "4", MessageId{}},
      {"name,table,address\nx,hreg,1\0\n"s, 2, "", kMap11},
      {"name,table,address\n" + std::string(kMaxMapLineLength + 1, 'x') + "\n", 2, "", kMap12},
  };
  for (const Case& c : cases) {
    const MapFile f = ParseMapFile(c.text);
    // Just the first error is compared, so a case may give more.
    ASSERT_FALSE(f.errors.empty()) << c.text;
    EXPECT_EQ(f.errors[0].line, c.line) << c.text;
    EXPECT_EQ(f.errors[0].column, c.column) << c.text;
    EXPECT_EQ(f.errors[0].rule, c.rule) << c.text;
  }
}

TEST(MapFile, OneErrorPerBadRowAndAPointLimit) {
  std::string text = "name,table,address\n";
  // Address 0 is below the range, so each of the five rows fails; reading goes on after a bad row.
  for (int i = 0; i < 5; ++i) text += "x" + std::to_string(i) + ",hreg,0\n";
  EXPECT_EQ(ParseMapFile(text).errors.size(), 5u);
  std::string many = "name,table,address\n";
  // The <= makes one row more than the limit. Each point has its own address, so no overlap adds
  // an error. Point i stands on line i + 2, after the header, which puts the first one over the
  // limit on line kMaxMapPoints + 2.
  for (int i = 0; i <= kMaxMapPoints; ++i)
    many += "p" + std::to_string(i) + ",hreg," + std::to_string(i + 1) + "\n";
  const MapFile f = ParseMapFile(many);
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0].rule, kMap13);
  EXPECT_EQ(f.errors[0].line, kMaxMapPoints + 2);
}

// Semicolon files come from spreadsheets with a decimal comma; decimals
// are a number type's own.
TEST(MapFile, DecimalCommasAndDecimals) {
  // With a semicolon as separator a single comma may be the decimal sign, as in -1,5 for -1.5,
  // while a point still works, as in the 1.5 of the next row.
  const MapFile f = ParseMapFile(
      "name;table;address;type;scale;offset;decimals\n"
      "v;ireg;1;u16;0,1;-1,5;2\n"
      "t;ireg;2;f32;1.5;;0\n");
  ASSERT_TRUE(f.errors.empty()) << f.errors[0].column;
  EXPECT_DOUBLE_EQ(static_cast<double>(f.points[0].scale), 0.1);
  EXPECT_DOUBLE_EQ(static_cast<double>(f.points[0].offset), -1.5);
  EXPECT_EQ(f.points[0].decimals, 2);
  EXPECT_EQ(f.points[1].decimals, 0);
  // An ireg point with no type is a number, so 16 fails there by range alone. Text and coil points
  // refuse even 1 and 0, which are in range: decimals do not apply to them.
  struct Case {
    const char* text;
    const char* column;
    MessageId rule;
    const char* form;
  } cases[] = {
      // A comma is a separator in a comma file, two of them no number.
      {"name,table,address,scale\nv,ireg,1,\"0,1\"\n", "scale", kMap06, ""},
      {"name;table;address;scale\nv;ireg;1;1,000,5\n", "scale", kMap06, ""},
      {"name;table;address;decimals\nv;ireg;1;16\n", "decimals", MessageId{}, " 0-15"},
      {"name;table;address;decimals\nv;ireg;1;x\n", "decimals", MessageId{}, " 0-15"},
      {"name;table;address;type;decimals\nv;hreg;1;text2;1\n", "decimals", kMap46, ""},
      {"name;table;address;decimals\nv;coil;1;0\n", "decimals", kMap46, ""},
  };
  for (const Case& c : cases) {
    const MapFile bad = ParseMapFile(c.text);
    ASSERT_EQ(bad.errors.size(), 1u) << c.text;
    EXPECT_EQ(bad.errors[0].column, c.column) << c.text;
    EXPECT_EQ(bad.errors[0].rule, c.rule) << c.text;
    EXPECT_EQ(bad.errors[0].form, c.form) << c.text;
  }
}

// The columns that filter what the broker gets of a point.
TEST(MapFile, DeadbandAndIntervalsAreCheckedAndKept) {
  const MapFile f = ParseMapFile(
      "name;table;address;deadband;min_interval;max_interval\n"
      "v;ireg;1;0,25;100;60000\nw;ireg;2;;;\n");
  ASSERT_TRUE(f.errors.empty());
  // 0.25 is exact in binary floating point, so a plain equality check works here, unlike for 0.1.
  EXPECT_EQ(f.points[0].deadband, 0.25);
  EXPECT_EQ(f.points[0].minIntervalMs, 100);
  EXPECT_EQ(f.points[0].maxIntervalMs, 60000);
  EXPECT_EQ(f.points[1].deadband, 0);
  EXPECT_EQ(f.points[1].maxIntervalMs, 0);
  // The lower bound of max_interval is the row's min_interval: 0 when that is empty, 500 when it
  // is 500, so 100 is refused. The upper bound, 86400000 ms, is 24 hours. Intervals are whole
  // numbers, so 1.5 fails.
  struct Case {
    const char* row;
    const char* column;
    MessageId rule;
    const char* form;
  } cases[] = {
      {"v,ireg,1,-1,,", "deadband", MessageId{}, " 0 or more"},
      {"v,ireg,1,x,,", "deadband", MessageId{}, " 0 or more"},
      {"v,coil,1,1,,", "deadband", kMap46, ""},
      {"v,ireg,1,,86400001,", "min_interval", MessageId{}, " 0-86400000"},
      {"v,ireg,1,,,1.5", "max_interval", MessageId{}, " 0-86400000"},
      {"v,ireg,1,,500,100", "max_interval", MessageId{}, " 500-86400000"},
  };
  for (const Case& c : cases) {
    const MapFile bad = ParseMapFile(
        std::string("name,table,address,deadband,min_interval,max_interval\n") + c.row + "\n");
    ASSERT_EQ(bad.errors.size(), 1u) << c.row;
    EXPECT_EQ(bad.errors[0].column, c.column) << c.row;
    EXPECT_EQ(bad.errors[0].rule, c.rule) << c.row;
    EXPECT_EQ(bad.errors[0].form, c.form) << c.row;
  }
}

// A point may have a rate of its own; a map without the column reads as
// before.
TEST(MapFile, EveryColumnGivesAPointItsRate) {
  const MapFile f = ParseMapFile(
      "name,table,address,every\n"
      "fast,hreg,1,100\n"
      "plain,hreg,2,\n");
  ASSERT_TRUE(f.errors.empty()) << f.errors[0].column;
  EXPECT_EQ(f.points[0].everyMs, 100);
  EXPECT_EQ(f.points[1].everyMs, 0);
  // A written rate starts at 10, so the 0 of an empty field cannot be mistaken for one. 9 and
  // 86400001 lie one step outside the range, and 1s fails because the field takes no unit.
  for (const char* text : {"name,table,address,every\nv,hreg,1,9\n",
                           "name,table,address,every\nv,hreg,1,86400001\n",
                           "name,table,address,every\nv,hreg,1,1s\n"}) {
    const MapFile bad = ParseMapFile(text);
    ASSERT_EQ(bad.errors.size(), 1u) << text;
    EXPECT_EQ(bad.errors[0].column, "every") << text;
    EXPECT_EQ(bad.errors[0].form, " 10-86400000") << text;
  }
}

// Points that share a cell are refused, named by the later line with the
// first earlier one it meets, unless a "# overlap ok" line allows them; the
// bits of one register may share it.
TEST(MapFile, OverlappingPointsNeedTheFilesConsent) {
  const std::string rows =
      "name,table,address,type\n"
      "energy,hreg,10,u32\n"   // 2: hreg 10-11
      "low,hreg,11,\n"         // 3: within energy
      "b0,hreg,20,bit0\n"      // 4
      "b1,hreg,20,bit1\n"      // 5: another bit of the register
      "again,hreg,20,bit0\n"   // 6: the same bit
      "word,hreg,20,\n"        // 7: the whole register
      "text,hreg,30,text4\n"   // 8: hreg 30-33
      "coil,coil,10,\n"        // 9: another table
      "early,hreg,9,u32\n";    // 10: hreg 9-10, before energy
  const MapFile f = ParseMapFile(rows);
  ASSERT_EQ(f.errors.size(), 4u);
  const std::pair<int, std::string> named[] = {
      {3, " 2 (energy)"}, {6, " 4 (b0)"}, {7, " 4 (b0)"}, {10, " 2 (energy)"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.errors[i].line, named[i].first);
    EXPECT_EQ(f.errors[i].column, "address");
    EXPECT_EQ(f.errors[i].rule, kMap44);
    EXPECT_EQ(f.errors[i].form, named[i].second);
  }
  EXPECT_TRUE(f.points.empty());
  // The consent stands after the rows here, so whether overlaps count is known only at the end of
  // the text. Case, spaces around the words and trailing separators do not matter.
  for (const char* consent : {"# overlap ok\n", "#Overlap OK,,,\n", "  #  overlap ok ;;\n"}) {
    const MapFile allowed = ParseMapFile(rows + consent);
    EXPECT_TRUE(allowed.errors.empty()) << consent;
    EXPECT_TRUE(allowed.overlapAllowed) << consent;
    EXPECT_EQ(allowed.points.size(), 9u) << consent;
  }
  // Without ok the line is an ordinary comment.
  EXPECT_FALSE(ParseMapFile(rows + "# overlap\n").errors.empty());
  // Errors of both kinds come by line.
  const MapFile mixed =
      ParseMapFile("name,table,address\na,hreg,1\nb,hreg,1\nc,hreg,0\nd,hreg,0\n");
  // b shares hreg 1 with a, while c and d have an address out of range. The last two are not also
  // reported for sharing address 0.
  ASSERT_EQ(mixed.errors.size(), 3u);
  EXPECT_EQ(mixed.errors[0].line, 3);
  EXPECT_EQ(mixed.errors[1].line, 4);
  EXPECT_EQ(mixed.errors[2].line, 5);
}

// A bidirectional control in any field is refused with its line and column.
TEST(MapFile, BidirectionalControlsAreRefused) {
  const char* controls[] = {"\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"};
  for (const char* c : controls) {
    const MapFile f = ParseMapFile(std::string("name,table,address,unit,description\n") +
                                   "ok,hreg,1,\xC2\xB0" "C,fine\n" +
                                   "v,hreg,2,V,\"" + c + "0001\"\n" + "w,hreg,3," + c + "kW,\n");
    // One control sits in a quoted field and one in a plain field, so both forms are covered.
    ASSERT_EQ(f.errors.size(), 2u);
    EXPECT_EQ(f.errors[0].line, 3);
    EXPECT_EQ(f.errors[0].column, "description");
    EXPECT_EQ(f.errors[0].rule, kMap45);
    EXPECT_EQ(f.errors[1].line, 4);
    EXPECT_EQ(f.errors[1].column, "unit");
  }
}

}  // namespace
}  // namespace quorvant
