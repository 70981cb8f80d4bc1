// The three codecs: RTU (the message and its CRC), ASCII (":", the message
// and its LRC in hex, CR LF) and Modbus TCP (the MBAP header and the
// message). Every rule that tells the framings apart is here.
#include "modbus/wire/codec.h"

#include <algorithm>

#include "modbus/wire/describe.h"
#include "modbus/wire/frames.h"
#include "modbus/wire/line_timing.h"
#include "values/checksum.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kChecksumBytes = 2;  // of the logical bytes (an RTU CRC)
constexpr size_t kMbapPrefix = 6;     // transaction id, protocol id, length

// The longest requests a slave takes: a request is at most 256 bytes in RTU
// (a write of 123 registers or 1968 coils) and 513 characters in ASCII; a
// frame that reaches these caps is longer than any.
constexpr size_t kMaxRtuRequest = 259;
constexpr size_t kMaxAsciiRequest = 519;
// The longest replies a master takes. ASCII replies carry every byte as two
// characters: a read of 125 registers is 511 characters, so the ASCII cap is
// the longest ASCII frame, 513.
constexpr size_t kMaxRtuReply = 255;
constexpr size_t kMaxAsciiReply = 513;
// The longest MBAP frame: the header and a length of 254.
constexpr size_t kMaxMbapFrame = kMbapPrefix + kMaxTcpLength;
// RTU over TCP has no line to time: a frame whose length its function does
// not tell ends when the stream has been quiet this long.
constexpr int64_t kRtuStreamGapUs = 50'000;

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RTU ----------------------------------------------------------------------

std::string FrameRtu(std::span<const uint8_t> message, uint16_t) { return RtuFrame(message); }

// The CRC's high byte (sent last) inverted.
std::string DamagedRtu(std::span<const uint8_t> message, uint16_t) {
  std::string frame = RtuFrame(message);
  frame.back() = static_cast<char>(~frame.back());
  return frame;
}

std::optional<std::span<const uint8_t>> VerifyRtu(std::span<const uint8_t> message) {
  if (message.size() < 3) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(message.data()), message.size());
  if (!EndsWithCrc16(bytes)) return std::nullopt;
  return message.first(message.size() - kChecksumBytes);
}

size_t RtuLogicalBytes(std::string_view frame) { return frame.size(); }

std::optional<uint8_t> RtuByteAt(std::string_view frame, size_t k) {
  if (k >= frame.size()) return std::nullopt;
  return static_cast<uint8_t>(frame[k]);
}

bool AlwaysMarked(std::string_view) { return true; }

bool AnswersAny(std::string_view, uint16_t, uint8_t, uint8_t) { return true; }

std::string DescribeRtu(std::string_view b, FrameRole role) {
  if (b.size() < 4) return "too short";
  std::string_view body = b.substr(0, b.size() - kChecksumBytes);
  std::string check = EndsWithCrc16(b) ? "CRC ok" : "CRC BAD (" + Hex4(Crc16(body)) + " expected)";
  return DescribeMessage(body, role) + ", " + check;
}

// ASCII --------------------------------------------------------------------

std::string FrameAscii(std::span<const uint8_t> message, uint16_t) { return AsciiFrame(message); }

// The LRC inverted, still two hex digits before CR LF.
std::string DamagedAscii(std::span<const uint8_t> message, uint16_t) {
  std::string frame = AsciiFrame(message);
  const size_t lrcAt = frame.size() - 4;
  frame.replace(lrcAt, 2, HexByte(static_cast<uint8_t>(~Lrc(message))));
  return frame;
}

std::optional<std::span<const uint8_t>> VerifyAscii(std::span<const uint8_t> message) {
  if (message.size() < 2 || !EndsWithLrc(message)) return std::nullopt;
  return message.first(message.size() - 1);
}

size_t AsciiLogicalBytes(std::string_view frame) {
  return frame.empty() ? 0 : (frame.size() - 1) / 2;
}

std::optional<uint8_t> AsciiByteAt(std::string_view frame, size_t k) {
  const size_t at = 1 + 2 * k;
  if (at + 2 > frame.size()) return std::nullopt;
  auto bytes = HexToBytes(frame.substr(at, 2));
  if (!bytes) return std::nullopt;
  return (*bytes)[0];
}

bool AsciiMarked(std::string_view frame) { return !frame.empty() && frame[0] == ':'; }

int64_t AsciiLineGapUs(int) { return kAsciiGapUs; }

std::string DescribeAscii(std::string_view b, FrameRole role) {
  if (b.empty() || b[0] != ':') return "no ':'";
  size_t end = b.find("\r\n");
  std::string_view hex =
      b.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  auto bytes = HexToBytes(hex);
  if (!bytes || bytes->size() < 2) return "not hexadecimal";
  std::span<const uint8_t> body(bytes->data(), bytes->size() - 1);
  std::string check =
      EndsWithLrc(*bytes) ? "LRC ok" : "LRC BAD (" + HexByte(Lrc(body)) + " expected)";
  if (end == std::string_view::npos) check += ", no CR LF";
  return DescribeMessage(std::string(body.begin(), body.end()), role) + ", " + check;
}

// MBAP ---------------------------------------------------------------------

std::string FrameMbap(std::span<const uint8_t> message, uint16_t transaction) {
  return TcpFrame(transaction, message);
}

// The unit id and the first half of the PDU (at least its function code).
std::string DamagedMbap(std::span<const uint8_t> message, uint16_t transaction) {
  const size_t pdu = message.empty() ? 0 : message.size() - 1;
  const size_t kept = std::min(message.size(), 1 + std::max<size_t>(1, pdu / 2));
  return TcpFrame(transaction, message.first(kept));
}

std::optional<std::span<const uint8_t>> VerifyMbap(std::span<const uint8_t> message) {
  return message;
}

// A slave takes requests of protocol id 0 only; a client that sends another
// one speaks something else.
FrameExtent MbapRequestExtent(std::string_view b) {
  if (b.size() >= 4 && WordAt(b, 2) != 0) return {FrameExtent::kInvalid, 0};
  return TcpExtent(b);
}

size_t MbapLogicalBytes(std::string_view frame) {
  return frame.size() + kChecksumBytes >= kMbapPrefix
             ? frame.size() + kChecksumBytes - kMbapPrefix
             : 0;
}

std::optional<uint8_t> MbapByteAt(std::string_view frame, size_t k) {
  const size_t at = kMbapPrefix + k;
  if (at >= frame.size()) return std::nullopt;
  return static_cast<uint8_t>(frame[at]);
}

int64_t NoLineGapUs(int) { return kNoGapUs; }

std::string DescribeMbap(std::string_view b, FrameRole role) {
  if (b.size() < 8) return "too short";
  std::string out = "transaction " + std::to_string(WordAt(b, 0));
  if (WordAt(b, 2) != 0) out += ", protocol " + std::to_string(WordAt(b, 2));
  if (WordAt(b, 4) != b.size() - kMbapPrefix)
    out += ", length " + std::to_string(WordAt(b, 4)) + " BAD";
  return out + ", " + DescribeMessage(b.substr(kMbapPrefix), role);
}

constexpr Codec kRtuCodec{
    .framing = Framing::kRtu,
    .word = "rtu",
    .frame = FrameRtu,
    .damaged = DamagedRtu,
    .unframe = RtuReplyMessage,
    .verify = VerifyRtu,
    .requestExtent = RtuCheckedRequestExtent,
    .replyExtent = RtuReplyExtent,
    .requestCap = kMaxRtuRequest,
    .replyCap = kMaxRtuReply,
    .lineGapUs = SilenceT35Us,
    .timedByLine = true,
    .streamGapUs = kRtuStreamGapUs,
    .numbered = false,
    .answers = AnswersAny,
    .logicalBytes = RtuLogicalBytes,
    .byteAt = RtuByteAt,
    .startMarked = AlwaysMarked,
    .unitIsSlaveAddress = true,
    .describe = DescribeRtu,
};

constexpr Codec kAsciiCodec{
    .framing = Framing::kAscii,
    .word = "ascii",
    .frame = FrameAscii,
    .damaged = DamagedAscii,
    .unframe = AsciiReplyMessage,
    .verify = VerifyAscii,
    .requestExtent = AsciiExtent,
    .replyExtent = AsciiExtent,
    .requestCap = kMaxAsciiRequest,
    .replyCap = kMaxAsciiReply,
    .lineGapUs = AsciiLineGapUs,
    .timedByLine = false,
    .streamGapUs = kAsciiGapUs,
    .numbered = false,
    .answers = AnswersAny,
    .logicalBytes = AsciiLogicalBytes,
    .byteAt = AsciiByteAt,
    .startMarked = AsciiMarked,
    .unitIsSlaveAddress = true,
    .describe = DescribeAscii,
};

constexpr Codec kMbapCodec{
    .framing = Framing::kTcp,
    .word = "tcp",
    .frame = FrameMbap,
    .damaged = DamagedMbap,
    .unframe = TcpReplyMessage,
    .verify = VerifyMbap,
    .requestExtent = MbapRequestExtent,
    .replyExtent = TcpExtent,
    .requestCap = kMaxMbapFrame,
    .replyCap = kMaxMbapFrame,
    .lineGapUs = NoLineGapUs,
    .timedByLine = false,
    .streamGapUs = kNoGapUs,
    .numbered = true,
    .answers = TcpReplyMatches,
    .logicalBytes = MbapLogicalBytes,
    .byteAt = MbapByteAt,
    .startMarked = AlwaysMarked,
    .unitIsSlaveAddress = false,
    .describe = DescribeMbap,
};

}  // namespace

const Codec& CodecOf(Framing framing) {
  switch (framing) {
    case Framing::kAscii:
      return kAsciiCodec;
    case Framing::kTcp:
      return kMbapCodec;
    case Framing::kRtu:
      break;
  }
  return kRtuCodec;
}

bool ChecksumRight(const Codec& codec, std::string_view frame) {
  std::optional<std::vector<uint8_t>> message = codec.unframe(frame);
  return message && codec.verify(*message).has_value();
}

std::string RtuFrame(std::span<const uint8_t> message) {
  std::string frame;
  frame.reserve(message.size() + 2);
  frame.assign(reinterpret_cast<const char*>(message.data()), message.size());
  uint16_t crc = Crc16(frame);
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

std::string AsciiFrame(std::span<const uint8_t> message) {
  std::string text;
  for (uint8_t b : message) text += HexWord(2, b);
  // The LRC is taken over the lower-case text; letter case does not change it.
  text += HexWord(2, Lrc(message));
  return ":" + ToUpperAscii(text) + "\r\n";
}

std::string TcpFrame(uint16_t transactionId, std::span<const uint8_t> message) {
  std::string frame;
  frame.reserve(kMbapPrefix + message.size());
  for (uint16_t word : {transactionId, uint16_t{0}, static_cast<uint16_t>(message.size())}) {
    frame += static_cast<char>(word >> 8);
    frame += static_cast<char>(word & 0xFF);
  }
  frame.append(reinterpret_cast<const char*>(message.data()), message.size());
  return frame;
}

std::optional<std::vector<uint8_t>> RtuReplyMessage(std::string_view reply) {
  return std::vector<uint8_t>(reply.begin(), reply.end());
}

std::optional<std::vector<uint8_t>> AsciiReplyMessage(std::string_view reply) {
  std::vector<uint8_t> message;
  if (reply.empty()) return message;
  if (reply[0] != ':') return std::nullopt;
  for (size_t k = 0;; ++k) {
    std::optional<uint8_t> b = AsciiByteAt(reply, k);
    if (!b) break;
    message.push_back(*b);
  }
  return message;
}

std::optional<std::vector<uint8_t>> TcpReplyMessage(std::string_view frame) {
  if (frame.size() <= kMbapPrefix) return std::vector<uint8_t>();
  auto bytes = AsBytes(frame.substr(kMbapPrefix));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::span<const uint8_t>> VerifiedMessage(Framing framing,
                                                        std::span<const uint8_t> message) {
  return CodecOf(framing).verify(message);
}

bool TcpReplyMatches(std::string_view frame, uint16_t transactionId, uint8_t unit,
                     uint8_t function) {
  if (frame.size() < 8) return false;
  const uint8_t code = ByteAt(frame, 7);
  return WordAt(frame, 0) == transactionId && WordAt(frame, 2) == 0 && ByteAt(frame, 6) == unit &&
         (code == function || code == (function | kExceptionFlag));
}

}  // namespace quorvant
