// How long a frame that is still arriving will be, told from its first bytes:
// the function code and byte count of an RTU frame, the CR LF of an ASCII
// frame, the length field of a Modbus TCP header. Pure functions over what has
// arrived so far; they never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvant {

// Byte `at` of a frame, and the 16-bit word at `at`, high byte first; the
// caller has checked that the bytes are there.
inline uint8_t ByteAt(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}
inline uint16_t WordAt(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(ByteAt(bytes, at) << 8 | ByteAt(bytes, at + 1));
}

struct FrameExtent {
  enum State {
    kNeedMore,  // the bytes so far do not tell the length yet
    kComplete,  // the frame is `length` bytes long (the bytes may hold more)
    kUnknown,   // a function whose length its bytes do not give: a silence ends it
    kInvalid,   // a header no frame may have (a TCP length out of range)
  };
  State state = kNeedMore;
  size_t length = 0;
};

using ExtentRule = FrameExtent (*)(std::string_view bytes);

// RTU frames, checksum included: requests as a slave receives them, replies
// as a master receives them.
FrameExtent RtuRequestExtent(std::string_view bytes);
FrameExtent RtuReplyExtent(std::string_view bytes);
// A slave's requests, where a frame ends at the silence after it: the length
// its function announces ends it only when the CRC there matches. A frame
// that fails it (noise, a length field that lies) goes on until the line is
// quiet, so the bytes after its announced end go with it and are never read
// as the start of the next request.
FrameExtent RtuCheckedRequestExtent(std::string_view bytes);
// True while an RTU frame still waits for bytes its rule says are owed: the
// length is not told yet or not reached, and the bytes so far do not end in
// their own CRC (as a whole frame of another length does, such as a reply of
// another slave that a slave hears on its line).
bool RtuFrameOwed(ExtentRule rule, std::string_view bytes);
// ASCII frames end at their first CR LF.
FrameExtent AsciiExtent(std::string_view chars);
// Modbus TCP: the 7-byte header (transaction id, protocol id, length, unit
// id) and length - 1 PDU bytes. A length outside 2..254 is kInvalid.
FrameExtent TcpExtent(std::string_view bytes);

constexpr size_t kMbapHeaderBytes = 7;
constexpr size_t kMinTcpLength = 2;
constexpr size_t kMaxTcpLength = 254;

}  // namespace quorvant
