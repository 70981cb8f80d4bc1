// Fuzz target: any bytes, taken as a frame of each codec, go through every
// rule of that codec (extents, unframe, checksum check, the slave's view,
// the description, the reply verdict under both checksum policies) without
// reading past them; a frame the codec builds reads back as its message.
#include <cstdlib>
#include <memory>

#include "modbus/wire/codec.h"
#include "modbus/wire/frames.h"

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // A heap copy, so that a read past the frame is caught.
  auto copy = std::make_unique<char[]>(size - 2);
  std::copy(data + 2, data + size, copy.get());
  const std::string_view frame(copy.get(), size - 2);
  const uint8_t unit = data[0];
  const uint8_t function = data[1];
  for (Framing framing : {Framing::kRtu, Framing::kAscii, Framing::kTcp}) {
    const Codec& codec = CodecOf(framing);
    for (ExtentRule rule : {codec.requestExtent, codec.replyExtent}) {
      FrameExtent e = rule(frame);
      if (e.state == FrameExtent::kComplete && e.length == 0) std::abort();
    }
    const size_t logical = codec.logicalBytes(frame);
    for (size_t k = 0; k < logical + 2; ++k) codec.byteAt(frame, k);
    codec.startMarked(frame);
    codec.describe(frame, FrameRole::kRequest);
    codec.describe(frame, FrameRole::kReply);
    codec.answers(frame, 1, unit, function);
    ChecksumRight(codec, frame);
    if (auto message = codec.unframe(frame)) {
      for (ChecksumPolicy policy : {ChecksumPolicy::kIgnore, ChecksumPolicy::kRequire}) {
        ReplyVerdict v = JudgeReply(framing, *message, policy, unit, function);
        if (v.length > message->size() || v.fields.size() > v.length)
          std::abort();
        ParseReply(v, static_cast<ModbusFunction>(function), 1 + unit % 125);
      }
      // A message framed again reads back whole with a right checksum.
      if (!message->empty()) {
        const std::string again = codec.frame(*message, 7);
        auto back = codec.unframe(again);
        if (!back || !codec.verify(*back) || codec.verify(*back)->size() != message->size())
          std::abort();
      }
    }
  }
  return 0;
}
