// Frame lengths by function code. RTU: unit, function, the function's fields,
// then two CRC bytes. An exception frame is unit, function | 0x80, code, CRC.
#include "modbus/wire/frame_length.h"

#include <cstdint>

#include "values/checksum.h"

namespace quorvant {

namespace {

// Tells the length of a frame from the bytes received so far, with one rule for each framing and
// direction. The rules keep no state: a caller asks again with the longer view as bytes arrive,
// and gets kNeedMore until the deciding byte is there. RtuCheckedRequestExtent adds a CRC test to
// the plain request rule, and RtuFrameOwed takes any rule to decide whether more bytes are due.
constexpr size_t kCrcBytes = 2;
constexpr size_t kExceptionFrame = 5;

FrameExtent Need() { return {FrameExtent::kNeedMore, 0}; }
FrameExtent Unknown() { return {FrameExtent::kUnknown, 0}; }
FrameExtent Complete(size_t length) { return {FrameExtent::kComplete, length}; }

// A frame whose byte count stands at `countAt`: header, count, data, CRC.
FrameExtent Counted(std::string_view b, size_t countAt) {
  // The count byte must have arrived before ByteAt reads it. A reply with count 4 at position 2 is
  // 2 + 1 + 4 + 2 = 9 bytes long.
  if (b.size() <= countAt) return Need();
  return Complete(countAt + 1 + ByteAt(b, countAt) + kCrcBytes);
}

// Read device identification (43 / 14) answer: unit, 2B, 0E, code,
// conformity, more follows, next object, object count, then each object as
// id, length, value.
FrameExtent DeviceIdentification(std::string_view b) {
  constexpr size_t kCountAt = 7;
  if (b.size() <= kCountAt) return Need();
  size_t at = kCountAt + 1;
  // Each call walks the objects again from the first. Only the id and length bytes must have
  // arrived; a value still on its way puts `at` past the end, and the next object then asks for
  // more, while after the last one the total is already known.
  for (unsigned objects = ByteAt(b, kCountAt); objects > 0; --objects) {
    if (b.size() <= at + 1) return Need();
    at += 2 + ByteAt(b, at + 1);
  }
  return Complete(at + kCrcBytes);
}

}  // namespace

FrameExtent RtuReplyExtent(std::string_view b) {
  if (b.size() < 2) return Need();
  const uint8_t function = ByteAt(b, 1);
  // Tested before the switch, since a code such as 0x83 matches none of its cases and would come
  // out as unknown.
  if (function & 0x80) return Complete(kExceptionFrame);
  switch (function) {
    case 1: case 2: case 3: case 4: case 12: case 17: case 20: case 21: case 23:
      return Counted(b, 2);
    case 5: case 6: case 8: case 11: case 15: case 16:
      return Complete(8);
    case 7:
      return Complete(5);
    case 22:
      return Complete(10);
    case 43:
      if (b.size() < 3) return Need();
      return ByteAt(b, 2) == 0x0E ? DeviceIdentification(b) : Unknown();
    default:
      return Unknown();
  }
}

FrameExtent RtuRequestExtent(std::string_view b) {
  if (b.size() < 2) return Need();
  switch (ByteAt(b, 1)) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8:
      return Complete(8);
    case 7: case 11: case 12: case 17:
      return Complete(4);
    case 15: case 16:
      // The count follows address and quantity, so writing two registers gives 6 + 1 + 4 + 2 = 13
      // bytes. Function 23 has two such pairs, which moves its count to 10.
      return Counted(b, 6);
    case 20: case 21:
      return Counted(b, 2);
    case 22:
      return Complete(10);
    case 23:
      return Counted(b, 10);
    case 24:
      return Complete(6);
    case 43:
      return Complete(7);
    default:
      return Unknown();
  }
}

FrameExtent RtuCheckedRequestExtent(std::string_view b) {
  const FrameExtent e = RtuRequestExtent(b);
  // Until the announced end has arrived there is no CRC to test, so the plain answer is passed on.
  if (e.state != FrameExtent::kComplete || b.size() < e.length) return e;
  if (e.length <= kCrcBytes) return Unknown();
  const uint16_t crc = Crc16(b.substr(0, e.length - kCrcBytes));
  // The CRC travels low byte first, unlike the words of the message.
  const bool matches = ByteAt(b, e.length - 2) == (crc & 0xFF) && ByteAt(b, e.length - 1) == crc >> 8;
  return matches ? e : Unknown();
}

bool RtuFrameOwed(ExtentRule rule, std::string_view b) {
  const FrameExtent e = rule(b);
  if (e.state == FrameExtent::kUnknown || e.state == FrameExtent::kInvalid) return false;
  if (e.state == FrameExtent::kComplete && b.size() >= e.length) return false;
  // With two bytes or fewer there is nothing in front of a CRC that it could cover, so more are
  // owed.
  return b.size() <= kCrcBytes || !EndsWithCrc16(b);
}

FrameExtent AsciiExtent(std::string_view chars) {
  size_t lf = chars.find("\r\n");
  return lf == std::string_view::npos ? Need() : Complete(lf + 2);
}

FrameExtent TcpExtent(std::string_view b) {
  if (b.size() < 6) return Need();
  // The length field counts the bytes after itself, and it ends at byte 6: a length of 6 makes a
  // frame of 12.
  const size_t length = WordAt(b, 4);
  if (length < kMinTcpLength || length > kMaxTcpLength) return {FrameExtent::kInvalid, 0};
  return Complete(6 + length);
}

}  // namespace quorvant
