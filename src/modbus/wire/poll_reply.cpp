// Reply checks of the poll command.
#include "modbus/wire/poll_reply.h"

namespace quorvant {

PollReply PollReplyOf(const ReplyVerdict& verdict, ModbusFunction function, int cells) {
  PollReply out;
  if (verdict.kind == ReplyVerdict::kNothing) return out;
  out.kind = ReplyVerdict::kMalformed;
  out.length = verdict.length;
  if (verdict.kind == ReplyVerdict::kBadChecksum || cells < 1) return out;
  ReplyVerdict parsed = ParseReply(verdict, function, cells);
  if (parsed.kind == ReplyVerdict::kException && verdict.length == 3) {
    out.kind = ReplyVerdict::kException;
    out.exceptionCode = parsed.exceptionCode;
    return out;
  }
  if (parsed.kind != ReplyVerdict::kValues) return out;
  // The data end with the byte count (which ParseReply has matched to the
  // cells asked for).
  if (verdict.length != 3u + verdict.fields[0]) return out;
  out.kind = ReplyVerdict::kValues;
  out.values.assign(parsed.values.begin(), parsed.values.begin() + cells);
  return out;
}

PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells) {
  return PollReplyOf(JudgeReply(framing, message, ChecksumPolicy::kRequire, uid, function),
                     function, cells);
}

}  // namespace quorvant
