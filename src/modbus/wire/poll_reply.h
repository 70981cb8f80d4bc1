// The verdict on one reply of a poll: the values of exactly the cells asked
// for, an exception, a reply that does not answer the request, or nothing.
// Stricter than the reply check of read: a poll shows and records every
// value, so a checksum that does not match or a byte count other than the
// one asked for makes the reply malformed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "modbus/wire/frames.h"

namespace quorvant {

// A poll's verdict is a ReplyVerdict of four kinds: kValues (`values`, one
// per cell asked for, bits 0/1), kNothing (no answer), kException and
// kMalformed.
using PollReply = ReplyVerdict;

// What a poll makes of a verdict (JudgeReply, which a poll asks for with
// ChecksumPolicy::kRequire) on a reply to a read of `cells` cells, from 1 on.
PollReply PollReplyOf(const ReplyVerdict& verdict, ModbusFunction function, int cells);

// PollReplyOf the verdict that requires a right checksum.
// `message` is the reply as the exchange extracted it (unit id first; RTU
// with its CRC at the end, ASCII with its LRC); empty when nothing came.
// `cells` is the count of cells the request asked for, from 1 on.
PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells);

}  // namespace quorvant
