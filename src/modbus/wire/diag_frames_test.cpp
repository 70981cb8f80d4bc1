// The diagnostic requests and the parsing of their replies, without I/O.
#include "modbus/wire/diag_frames.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the request builders against fixed frames, then the classification of replies, then each
// body parser on its own. Cat and Rtu assemble the input: Cat appends text to bytes, Rtu adds a
// CRC so that a reply passes the checksum and the case can fail for another reason. The parser
// tests pass bodies that start after the function code, as the fields of a verdict do. Nothing is
// shared between the tests.
Bytes Cat(Bytes a, std::string_view text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// The reply message of an RTU frame: the bytes and their CRC.
Bytes Rtu(const Bytes& bytes) {
  // RtuFrame gives the frame as a string of chars, while ClassifyReply takes a span of bytes,
  // hence the copy.
  std::string frame = RtuFrame(bytes);
  return Bytes(frame.begin(), frame.end());
}

// The expected digits include the CRC, so each row pins both the order of the fields and the
// checksum: 07 08, sub-function 0000 and data 1234 are followed by ed 1a.
TEST(DiagFrames, RequestsAsAThirdPartyImplementationBuildsThem) {
  const std::pair<Bytes, std::string> cases[] = {
      {QueryDataMessage(7, 0x1234), "070800001234ed1a"},
      {ServerIdMessage(7), "0711c38c"},
      {DeviceIdMessage(7, 1, 0), "072b0e0100f877"},
      {DeviceIdMessage(7, 2, 3), "072b0e0203b886"},
      {ReadRegisterMessage(7, 1), "070300010001d5ac"},
  };
  for (const auto& [message, hex] : cases) {
    std::string frame = RtuFrame(message), digits;
    // HexPairs sets blanks between bytes, so it is called with one byte at a time to get unbroken
    // digits. They come in upper case and are lowered below to match the table.
    for (char c : frame) digits += HexPairs(Bytes{static_cast<uint8_t>(c)});
    for (char& c : digits) c = static_cast<char>(tolower(c));
    EXPECT_EQ(digits, hex);
  }
}

TEST(DiagFrames, ClassifyReply) {
  struct Case {
    const char* name;
    Framing framing;
    Bytes message;
    DiagReply::Kind kind;
    uint8_t code;
    Bytes body;
  } cases[] = {
      {"normal", Framing::kRtu, Rtu({7, 3, 2, 0, 42}), DiagReply::kNormal, 0, {2, 0, 42}},
      {"exception", Framing::kRtu, Rtu({7, 0x83, 2}), DiagReply::kException, 2, {}},
      {"nothing", Framing::kRtu, {}, DiagReply::kNothing, 0, {}},
      {"wrong crc", Framing::kRtu, {7, 3, 2, 0, 42, 0, 0}, DiagReply::kMalformed, 0, {}},
      {"another unit", Framing::kRtu, Rtu({8, 3, 2, 0, 42}), DiagReply::kMalformed, 0, {}},
      {"another function", Framing::kRtu, Rtu({7, 4, 2, 0, 42}), DiagReply::kMalformed, 0, {}},
      {"exception without its code", Framing::kRtu, Rtu({7, 0x83}), DiagReply::kMalformed, 0, {}},
      {"ascii with its lrc", Framing::kAscii, {7, 0x83, 2, 0x74}, DiagReply::kException, 2, {}},
      {"ascii, wrong lrc", Framing::kAscii, {7, 0x83, 2, 0x75}, DiagReply::kMalformed, 0, {}},
      {"tcp has no checksum", Framing::kTcp, {7, 3, 2, 0, 42}, DiagReply::kNormal, 0, {2, 0, 42}},
  };
  // All rows are judged as answers from unit 7 to function 3, which makes unit 8 or function 4 a
  // mismatch. The ASCII rows carry their LRC as a last byte: 07 + 83 + 02 is 8C, and its two's
  // complement is 74, so 75 must fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagReply r = ClassifyReply(c.framing, c.message, 7, 3);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.exceptionCode, c.code);
    EXPECT_EQ(r.fields, c.body);
  }
}

TEST(DiagFrames, QueryDataMustComeBackAsSent) {
  // Modbus TCP has no checksum, so these messages can be written out by hand and still reach the
  // comparison.
  auto reply = [](Bytes message) { return ClassifyReply(Framing::kTcp, message, 1, 8); };
  EXPECT_TRUE(ReturnsQueryData(reply({1, 8, 0, 0, 0, 9}), 9));
  EXPECT_FALSE(ReturnsQueryData(reply({1, 8, 0, 0, 0, 8}), 9));   // another sequence
  EXPECT_FALSE(ReturnsQueryData(reply({1, 8, 0, 1, 0, 9}), 9));   // another sub-function
  // One data byte is missing, so the fields are shorter than the four bytes expected.
  EXPECT_FALSE(ReturnsQueryData(reply({1, 8, 0, 0, 0}), 9));
  // 0x88 is function 8 with the exception flag; the verdict is an exception and has no fields to
  // compare.
  EXPECT_FALSE(ReturnsQueryData(reply({1, 0x88, 1}), 9));
}

TEST(DiagFrames, DeviceIdPages) {
  // Announces two objects and holds one.
  EXPECT_FALSE(ParseDeviceIdPage(Cat({14, 2, 0x82, 0xFF, 4, 2, 0, 3}, "ACM")));
  // Two objects, more to follow from object 4; a byte after them is ignored.
  Bytes body = Cat(Cat(Cat({14, 2, 0x82, 0xFF, 4, 2, 0, 3}, "ACM"), "\x03\x02"), "AB");
  // The objects start at 6: the first takes 2 + 3 bytes and ends at 11, the second 2 + 2 and ends
  // at 15, where this extra byte stands. The text AB is joined separately above because a hex
  // escape directly before it would take both letters as further digits.
  body.push_back(0x99);
  auto page = ParseDeviceIdPage(body);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->readCode, 2);
  EXPECT_EQ(page->conformity, 0x82);
  EXPECT_TRUE(page->moreFollows);
  EXPECT_EQ(page->nextObjectId, 4);
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0], (std::pair<uint8_t, Bytes>{0, {'A', 'C', 'M'}}));
  EXPECT_EQ(page->objects[1], (std::pair<uint8_t, Bytes>{3, {'A', 'B'}}));

  // Each refused body below breaks one check. This one has five bytes, one short of the fixed part
  // before the objects.
  EXPECT_FALSE(ParseDeviceIdPage(Bytes{14, 1, 0x81, 0, 0}));               // no count
  EXPECT_FALSE(ParseDeviceIdPage(Bytes{13, 1, 0x81, 0, 0, 0}));            // another MEI type
  EXPECT_FALSE(ParseDeviceIdPage(Bytes{14, 1, 0x81, 0, 0, 1, 0}));         // object without length
  // The object at 6 claims 255 value bytes, so the body would need 6 + 2 + 255 = 263 bytes and has
  // 9.
  EXPECT_FALSE(ParseDeviceIdPage(Bytes{14, 1, 0x81, 0, 0, 1, 0, 255, 1}));  // length past the end
  EXPECT_TRUE(ParseDeviceIdPage(Bytes{14, 1, 0x81, 0, 0, 1, 0, 0}));       // an empty value
}

// The first byte of each body is the byte count, so it must match what Cat appends: 10 covers the
// id, the indicator and eight characters of text.
TEST(DiagFrames, ServerIdReports) {
  // libmodbus: id B4, on, its version; pymodbus: a text id, then the indicator.
  auto lib = ParseServerId(Cat({10, 0xB4, 0xFF}, "LMB3.1.6"));
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->serverId, Bytes{0xB4});
  EXPECT_EQ(lib->running, true);
  EXPECT_EQ(TextOrHex(lib->additional), "LMB3.1.6");
  auto bare = ParseServerId(Cat({8}, "Pymodbus"));  // no byte can be the indicator
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->serverId.size(), 8u);
  // This tests that the optional is empty, not that the unit is off; the case with 00 below
  // compares with false instead.
  EXPECT_FALSE(bare->running);
  auto py = ParseServerId(Cat(Cat({9}, "Pymodbus"), "\xFF"));
  ASSERT_TRUE(py);
  EXPECT_EQ(TextOrHex(py->serverId), "Pymodbus");
  EXPECT_EQ(py->running, true);
  EXPECT_TRUE(py->additional.empty());
  auto off = ParseServerId(Bytes{3, 0x11, 0x22, 0x00});
  ASSERT_TRUE(off);
  EXPECT_EQ(HexPairs(off->serverId), "11 22");
  EXPECT_EQ(off->running, false);
  auto one = ParseServerId(Bytes{1, 0xFF});  // the first byte is the id whatever it is
  ASSERT_TRUE(one);
  EXPECT_EQ(one->serverId, Bytes{0xFF});
  EXPECT_FALSE(one->running);

  EXPECT_FALSE(ParseServerId(Bytes{}));
  EXPECT_FALSE(ParseServerId(Bytes{0}));
  // A count of 3 needs four bytes in the body, and there are three.
  EXPECT_FALSE(ParseServerId(Bytes{3, 1, 0xFF}));  // count past the end
}

TEST(DiagFrames, TextOrHex) {
  // Blank and tilde are the two ends of the printable range.
  EXPECT_EQ(TextOrHex(Cat({}, "V 1.2~")), "V 1.2~");
  // One byte outside the range turns the whole value into hex, the printable A included.
  EXPECT_EQ(TextOrHex(Bytes{'A', 0x0D, 0xFF}), "41 0D FF");
  EXPECT_EQ(TextOrHex(Bytes{}), "");
}

}  // namespace
}  // namespace quorvant
