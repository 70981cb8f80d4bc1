// The codecs: each framing's frame reads back as its message, a spoilt
// checksum is caught by the one check, and the policy a caller states decides
// whether a checksum counts (the slave's request check, the reply verdict).
#include "modbus/wire/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/wire/frames.h"
#include "modbus/wire/slave_frames.h"

namespace quorvant {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kRead{7, 3, 0, 1, 0, 2};  // unit 7, read 2 holding registers from 1

TEST(Codec, FramesReadBackAsTheirMessageWithARightChecksum) {
  struct Case {
    Framing framing;
    std::string frame;
  };
  const Case cases[] = {
      {Framing::kRtu, std::string("\x07\x03\x00\x01\x00\x02\x95\xAD", 8)},
      {Framing::kAscii, ":070300010002F3\r\n"},
      {Framing::kTcp, std::string("\x00\x05\x00\x00\x00\x06\x07\x03\x00\x01\x00\x02", 12)},
  };
  for (const Case& c : cases) {
    const Codec& codec = CodecOf(c.framing);
    EXPECT_EQ(codec.framing, c.framing);
    EXPECT_EQ(codec.frame(kRead, 5), c.frame) << static_cast<int>(c.framing);
    auto message = codec.unframe(c.frame);
    ASSERT_TRUE(message);
    auto body = codec.verify(*message);
    ASSERT_TRUE(body);
    EXPECT_EQ(Bytes(body->begin(), body->end()), kRead);
    EXPECT_TRUE(ChecksumRight(codec, c.frame));
    // The whole frame is one request by the codec's own extent rule.
    FrameExtent e = codec.requestExtent(c.frame);
    EXPECT_EQ(e.state, FrameExtent::kComplete);
    EXPECT_EQ(e.length, c.frame.size());
  }
}

TEST(Codec, OneChecksumCheckPerSerialFraming) {
  std::string rtu = CodecOf(Framing::kRtu).frame(kRead, 0);
  rtu.back() ^= 1;
  EXPECT_FALSE(ChecksumRight(CodecOf(Framing::kRtu), rtu));
  EXPECT_NE(CodecOf(Framing::kRtu).describe(rtu, FrameRole::kRequest).find(", CRC BAD (AD95"),
            std::string::npos);
  EXPECT_FALSE(ChecksumRight(CodecOf(Framing::kAscii), ":070300010002F4\r\n"));
  EXPECT_NE(CodecOf(Framing::kAscii).describe(":070300010002F4\r\n", FrameRole::kRequest)
                .find("LRC BAD (F3 expected)"),
            std::string::npos);
  // Modbus TCP carries no checksum; a protocol id other than 0 is no request.
  const std::string foreign("\x00\x05\x00\x01\x00\x06\x07\x03\x00\x01\x00\x02", 12);
  EXPECT_EQ(CodecOf(Framing::kTcp).requestExtent(foreign).state, FrameExtent::kInvalid);
  EXPECT_EQ(CodecOf(Framing::kTcp).replyExtent(foreign).state, FrameExtent::kComplete);
}

TEST(Codec, ADamagedFrameFailsThePeersCheckAndOnlyThat) {
  // A read answer of two registers, unit 7.
  const Bytes answer{7, 3, 4, 0x12, 0x34, 0xAB, 0xCD};
  // Serial: the whole frame of the right length, every byte but the
  // checksum's as framed, the checksum wrong.
  for (Framing f : {Framing::kRtu, Framing::kAscii}) {
    const Codec& codec = CodecOf(f);
    const std::string good = codec.frame(answer, 0), bad = codec.damaged(answer, 0);
    ASSERT_EQ(bad.size(), good.size());
    EXPECT_FALSE(ChecksumRight(codec, bad)) << bad;
    EXPECT_EQ(codec.replyExtent(bad).state, FrameExtent::kComplete);
    EXPECT_EQ(bad.substr(0, bad.size() - 4), good.substr(0, good.size() - 4));
  }
  EXPECT_EQ(CodecOf(Framing::kAscii).damaged(answer, 0), ":0703041234ABCDCB\r\n");
  // MBAP: a whole frame by its length field, half of the PDU gone; the
  // shortest PDU keeps its function code.
  const std::string cut = CodecOf(Framing::kTcp).damaged(answer, 9);
  EXPECT_EQ(cut, std::string("\x00\x09\x00\x00\x00\x04\x07\x03\x04\x12", 10));
  EXPECT_EQ(CodecOf(Framing::kTcp).damaged(Bytes{7, 0x83, 2}, 1),
            std::string("\x00\x01\x00\x00\x00\x02\x07\x83", 8));
}

TEST(Codec, TheSlaveIgnoresABadChecksumOnlyWhenTheCallerRequiresIt) {
  for (Framing framing : {Framing::kRtu, Framing::kAscii}) {
    std::string frame = CodecOf(framing).frame(kRead, 0);
    frame[frame.size() - (framing == Framing::kAscii ? 3 : 1)] ^= 1;  // the checksum
    EXPECT_TRUE(CheckRequest(framing, frame, ChecksumPolicy::kIgnore));
    EXPECT_FALSE(CheckRequest(framing, frame, ChecksumPolicy::kRequire));
    EXPECT_TRUE(CheckRequest(framing, CodecOf(framing).frame(kRead, 0), ChecksumPolicy::kRequire));
  }
  const std::string tcp = CodecOf(Framing::kTcp).frame(kRead, 9);
  EXPECT_TRUE(CheckRequest(Framing::kTcp, tcp, ChecksumPolicy::kRequire));
}

TEST(Codec, TheReplyVerdictTakesThePolicyOfItsCaller) {
  // A read reply of unit 7 with one register, 0x1234, and a spoilt CRC.
  std::string frame = CodecOf(Framing::kRtu).frame(Bytes{7, 3, 2, 0x12, 0x34}, 0);
  frame.back() ^= 1;
  const Bytes message = *CodecOf(Framing::kRtu).unframe(frame);
  ReplyVerdict taken = JudgeReply(Framing::kRtu, message, ChecksumPolicy::kIgnore, 7, 3);
  EXPECT_EQ(taken.kind, ReplyVerdict::kNormal);
  ReplyVerdict parsed = ParseReply(taken, kReadHoldingRegisters, 1);
  ASSERT_EQ(parsed.kind, ReplyVerdict::kValues);
  EXPECT_EQ(parsed.values.front(), 0x1234);
  EXPECT_EQ(JudgeReply(Framing::kRtu, message, ChecksumPolicy::kRequire, 7, 3).kind,
            ReplyVerdict::kBadChecksum);
  EXPECT_EQ(JudgeReply(Framing::kRtu, {}, ChecksumPolicy::kRequire, 7, 3).kind,
            ReplyVerdict::kNothing);
  EXPECT_EQ(JudgeReply(Framing::kTcp, Bytes{7, 0x83}, ChecksumPolicy::kRequire, 7, 3).kind,
            ReplyVerdict::kMalformed);  // an exception without its code
  EXPECT_EQ(JudgeReply(Framing::kTcp, Bytes{7, 4, 0}, ChecksumPolicy::kRequire, 7, 3).kind,
            ReplyVerdict::kOtherFunction);
}

}  // namespace
}  // namespace quorvant
