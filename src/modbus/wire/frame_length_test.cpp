// Frame lengths told from the first bytes of a frame.
#include "modbus/wire/frame_length.h"

#include <gtest/gtest.h>

#include <string>

#include "values/checksum.h"

namespace quorvant {
namespace {

using namespace std::string_literals;

// Feeds the length rules with frames cut at chosen points and checks the state they report, and
// the length where it is known. A row of the first table names its rule through a function
// pointer, so replies, requests, ASCII and TCP go through one loop. The later tests use WithCrc to
// build frames with a right checksum, because the checked request rule and the owed-bytes test
// depend on the CRC as well as on the announced length.
struct Case {
  const char* what;
  ExtentRule rule;
  std::string bytes;
  FrameExtent::State state;
  size_t length;
};

// The s suffix keeps the zero bytes inside the literals; a plain C string would end at the first
// one, and a row would then test fewer bytes than it shows.
TEST(FrameLength, ByFunctionCodeByteCountAndHeader) {
  // The unfinished identification row stops at ten bytes: the first object's length 3 moves the
  // walk from 8 to 13, and the second object's length at 14 has not arrived. The TCP rows stand on
  // both sides of the upper limit, 254 giving 6 + 254 = 260 bytes and 255 being refused.
  const Case cases[] = {
      {"reply: one byte", RtuReplyExtent, "\x01"s, FrameExtent::kNeedMore, 0},
      {"reply: read, count not yet", RtuReplyExtent, "\x01\x03"s, FrameExtent::kNeedMore, 0},
      {"reply: read of 2 registers", RtuReplyExtent, "\x01\x03\x04"s, FrameExtent::kComplete, 9},
      {"reply: coils", RtuReplyExtent, "\x01\x01\x02"s, FrameExtent::kComplete, 7},
      {"reply: exception", RtuReplyExtent, "\x01\x83"s, FrameExtent::kComplete, 5},
      {"reply: write", RtuReplyExtent, "\x01\x10"s, FrameExtent::kComplete, 8},
      {"reply: single write", RtuReplyExtent, "\x01\x06"s, FrameExtent::kComplete, 8},
      {"reply: diagnostics", RtuReplyExtent, "\x01\x08"s, FrameExtent::kComplete, 8},
      {"reply: server id", RtuReplyExtent, "\x01\x11\x05"s, FrameExtent::kComplete, 10},
      {"reply: unknown function", RtuReplyExtent, "\x01\x41\x00"s, FrameExtent::kUnknown, 0},
      // 43/14 with two objects of 3 and 1 bytes: 8 + (2+3) + (2+1) + CRC.
      {"reply: identification, objects not yet", RtuReplyExtent,
       "\x01\x2B\x0E\x01\x01\x00\x00\x02\x00\x03"s, FrameExtent::kNeedMore, 0},
      {"reply: identification", RtuReplyExtent,
       "\x01\x2B\x0E\x01\x01\x00\x00\x02\x00\x03QVT\x01\x01"s, FrameExtent::kComplete, 18},
      {"reply: 43 of another kind", RtuReplyExtent, "\x01\x2B\x0D"s, FrameExtent::kUnknown, 0},
      {"request: read", RtuRequestExtent, "\x01\x03"s, FrameExtent::kComplete, 8},
      {"request: write, count not yet", RtuRequestExtent, "\x01\x10\x00\x01\x00\x02"s,
       FrameExtent::kNeedMore, 0},
      {"request: write of 2 registers", RtuRequestExtent, "\x01\x10\x00\x01\x00\x02\x04"s,
       FrameExtent::kComplete, 13},
      {"request: server id", RtuRequestExtent, "\x01\x11"s, FrameExtent::kComplete, 4},
      {"request: identification", RtuRequestExtent, "\x01\x2B"s, FrameExtent::kComplete, 7},
      {"request: unknown", RtuRequestExtent, "\x01\x64"s, FrameExtent::kUnknown, 0},
      {"ascii: no end yet", AsciiExtent, ":0103\r"s, FrameExtent::kNeedMore, 0},
      {"ascii: CR LF", AsciiExtent, ":0103FC\r\nxx"s, FrameExtent::kComplete, 9},
      {"tcp: header not yet", TcpExtent, "\x00\x01\x00\x00\x00"s, FrameExtent::kNeedMore, 0},
      {"tcp: length 6", TcpExtent, "\x00\x01\x00\x00\x00\x06"s, FrameExtent::kComplete, 12},
      {"tcp: length 254", TcpExtent, "\x00\x01\x00\x00\x00\xFE"s, FrameExtent::kComplete, 260},
      {"tcp: length 1", TcpExtent, "\x00\x01\x00\x00\x00\x01"s, FrameExtent::kInvalid, 0},
      {"tcp: length 255", TcpExtent, "\x00\x01\x00\x00\x00\xFF"s, FrameExtent::kInvalid, 0},
      {"tcp: length 256", TcpExtent, "\x00\x01\x00\x00\x01\x00"s, FrameExtent::kInvalid, 0},
  };
  for (const Case& c : cases) {
    FrameExtent e = c.rule(c.bytes);
    EXPECT_EQ(e.state, c.state) << c.what;
    // The length is compared only for a complete extent; the 0 in the other rows fills the column.
    if (c.state == FrameExtent::kComplete) {
      EXPECT_EQ(e.length, c.length) << c.what;
    }
  }
}

// Appends the CRC low byte first, the order in which the checked rule compares it.
std::string WithCrc(std::string body) {
  uint16_t crc = Crc16(body);
  return body + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// A slave's request ends at its announced length only with its CRC there;
// otherwise the silence after it ends it (kUnknown).
TEST(FrameLength, CheckedRequests) {
  // Six bytes and the CRC, which is the fixed eight bytes of a read request.
  const std::string read = WithCrc("\x11\x03\x01\x60\x00\x02"s);
  // The byte count at position 6 is 0, so the announced end is 6 + 1 + 0 + 2 = 9, while the frame
  // has 13 bytes and a CRC, 15 in all. Its CRC is right only at the real end, so the test at byte
  // 9 fails.
  const std::string lying = WithCrc("\x11\x10\x01\x60\x00\x00\x00\x02\x2B\x00\x01\x00\x64"s);
  const struct {
    const char* what;
    std::string bytes;
    FrameExtent::State state;
  } cases[] = {
      {"not yet", read.substr(0, 5), FrameExtent::kComplete},
      {"whole", read, FrameExtent::kComplete},
      {"whole, more behind it", read + "\x11"s, FrameExtent::kComplete},
      {"CRC fails at the length", read.substr(0, 7) + "\x00"s, FrameExtent::kUnknown},
      {"byte count 0 with 6 bytes more", lying.substr(0, 9), FrameExtent::kUnknown},
      {"... and all of them", lying, FrameExtent::kUnknown},
      {"unknown function", "\x11\x41\x00"s, FrameExtent::kUnknown},
      {"function 7", WithCrc("\x11\x07"s), FrameExtent::kComplete},
  };
  // The first row has five bytes of eight and is still kComplete: the state says that the length
  // is known, not that the bytes are all there. The row with a zero in place of its last CRC byte
  // has reached its length, so there the CRC decides.
  for (const auto& c : cases)
    EXPECT_EQ(RtuCheckedRequestExtent(c.bytes).state, c.state) << c.what;
}

// A frame short of its length owes bytes unless it ends in its own CRC.
TEST(FrameLength, OwedBytes) {
  auto withCrc = WithCrc;
  const struct {
    const char* what;
    std::string bytes;
    bool owed;
  } cases[] = {
      {"one byte", "\x01"s, true},
      {"reply short of its count", "\x01\x03\x04\x00\x07"s, true},
      {"the same bytes ending in their CRC", withCrc("\x01\x03\x04"s), false},
      {"whole", withCrc("\x01\x03\x04\x00\x07\x00\x08"s), false},
      {"unknown function", "\x01\x41\x00"s, false},
  };
  // A read reply with count 4 announces 9 bytes. The second row holds 5 and no CRC, so it is owed
  // more; the third also holds 5 but ends in its own CRC, so it is not; the fourth reaches all 9.
  // An unknown function owes nothing, because no length is known for it.
  for (const auto& c : cases) EXPECT_EQ(RtuFrameOwed(RtuReplyExtent, c.bytes), c.owed) << c.what;
}

}  // namespace
}  // namespace quorvant
