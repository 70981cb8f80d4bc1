// Reply checks of the poll command.
#include "modbus/wire/poll_reply.h"

namespace quorvant {

PollReply PollReplyOf(const ReplyVerdict& verdict, ModbusFunction function, int cells) {
  PollReply out;
  if (verdict.kind == ReplyVerdict::kNothing) return out;
  out.kind = PollReply::kMalformed;
  if (verdict.kind == ReplyVerdict::kBadChecksum || cells < 1) return out;
  ParsedReply parsed = ParseReply(verdict, function, cells);
  if (parsed.kind == ParsedReply::kException && verdict.message.size() == 3) {
    out.kind = PollReply::kException;
    out.exceptionCode = parsed.exceptionCode;
    return out;
  }
  if (parsed.kind != ParsedReply::kValues) return out;
  // The data end with the byte count (which ParseReply has matched to the
  // cells asked for).
  if (verdict.message.size() != 3u + verdict.fields[0]) return out;
  out.kind = PollReply::kValues;
  out.cells.assign(parsed.values.begin(), parsed.values.begin() + cells);
  return out;
}

PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells) {
  return PollReplyOf(JudgeReply(framing, message, ChecksumPolicy::kRequire, uid, function),
                     function, cells);
}

}  // namespace quorvant
