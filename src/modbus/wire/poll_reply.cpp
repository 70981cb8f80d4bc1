// Reply checks of the poll command.
#include "modbus/wire/poll_reply.h"

namespace quorvant {

// Turns the verdict on a poll's reply into the result the poll shows. ClassifyReply has JudgeReply
// check the raw message and hands the verdict to PollReplyOf, which assumes malformed and changes
// that only once an exception or the values pass an exact length check.
PollReply PollReplyOf(const ReplyVerdict& verdict, ModbusFunction function, int cells) {
  PollReply out;
  if (verdict.kind == ReplyVerdict::kNothing) return out;
  out.kind = PollReply::kMalformed;
  if (verdict.kind == ReplyVerdict::kBadChecksum || cells < 1) return out;
  ParsedReply parsed = ParseReply(verdict, function);
  if (parsed.kind == ParsedReply::kException && verdict.message.size() == 3) {
    out.kind = PollReply::kException;
    out.exceptionCode = parsed.exceptionCode;
    return out;
  }
  if (parsed.kind != ParsedReply::kValues) return out;
  // The byte count must be the one the request asked for, and the data end
  // with it.
  const size_t bytes = IsBitFunction(function) ? (static_cast<size_t>(cells) + 7) / 8
                                               : 2 * static_cast<size_t>(cells);
  // Three bytes precede the data: unit, function and byte count. Eleven coils need (11 + 7) / 8 =
  // 2 data bytes, so the message must have 5.
  if (verdict.fields[0] != bytes || verdict.message.size() != 3 + bytes) return out;
  out.kind = PollReply::kValues;
  // Whole bytes can hold more bits than were asked for, so only the first `cells` values are kept.
  out.cells.assign(parsed.values.begin(), parsed.values.begin() + cells);
  return out;
}

PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells) {
  return PollReplyOf(JudgeReply(framing, message, ChecksumPolicy::kRequire, uid, function),
                     function, cells);
}

}  // namespace quorvant
