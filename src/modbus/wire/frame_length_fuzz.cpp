// Fuzz target: the frame-length rules (and the owed-bytes test of RTU frames)
// read any received bytes, byte by byte as they arrive, without reading past
// them, and never tell a length shorter than the header they read it from or
// longer than a frame can be.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "modbus/wire/frame_length.h"

using namespace quorvant;

namespace {

// Longest frames: an RTU frame of 256 bytes plus a byte count of 255 past
// its header; a read device identification answer of 255 objects of 255 bytes;
// a TCP frame of 6 + 254 bytes.
constexpr size_t kLongest = 8 + 255 * 257 + 2;

void Check(ExtentRule rule, std::string_view bytes) {
  const bool rtu = rule != AsciiExtent && rule != TcpExtent;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string_view head = bytes.substr(0, n);
    FrameExtent e = rule(head);
    if (e.state == FrameExtent::kComplete && (e.length < 2 || e.length > kLongest)) std::abort();
    // A frame that has reached its length owes nothing.
    if (rtu && RtuFrameOwed(rule, head) && e.state == FrameExtent::kComplete && n >= e.length)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  // A heap copy of exactly the input, so that a read past it is caught.
  auto copy = std::make_unique<char[]>(size);
  std::copy(data, data + size, copy.get());
  std::string_view bytes(copy.get(), size);
  for (ExtentRule rule :
       {RtuRequestExtent, RtuCheckedRequestExtent, RtuReplyExtent, AsciiExtent, TcpExtent})
    Check(rule, bytes);
  FrameExtent tcp = TcpExtent(bytes);
  if (tcp.state == FrameExtent::kComplete && tcp.length > 6 + kMaxTcpLength) std::abort();
  return 0;
}
