// Reply checks of the poll command.
#include "modbus/wire/poll_reply.h"

namespace quorvant {

PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells) {
  PollReply out;
  if (message.empty()) return out;
  out.kind = PollReply::kMalformed;
  auto body = VerifiedMessage(framing, message);
  if (!body || cells < 1) return out;
  ParsedReply parsed = ParseReply(*body, uid, function, cells);
  if (parsed.kind == ParsedReply::kException && body->size() == 3) {
    out.kind = PollReply::kException;
    out.exceptionCode = parsed.exceptionCode;
    return out;
  }
  if (parsed.kind != ParsedReply::kValues) return out;
  // The data end with the byte count (which ParseReply has matched to the
  // cells asked for).
  if (body->size() != 3u + (*body)[2]) return out;
  out.kind = PollReply::kValues;
  out.cells.assign(parsed.values.begin(), parsed.values.begin() + cells);
  return out;
}

}  // namespace quorvant
