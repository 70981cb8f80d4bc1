// Reply checks of the poll command.
#include "modbus/poll_reply.h"

#include <string_view>

#include "modbus/checksum.h"

namespace quorvant {

namespace {

// The message without its checksum, or nothing when the checksum is missing
// or does not match. Modbus TCP carries none.
std::optional<std::span<const uint8_t>> Checked(Framing framing, std::span<const uint8_t> m) {
  switch (framing) {
    case Framing::kRtu: {
      if (m.size() < 4) return std::nullopt;
      std::span<const uint8_t> body = m.first(m.size() - 2);
      const uint16_t crc = Crc16(std::vector<uint8_t>(body.begin(), body.end()));
      if (m[m.size() - 2] != (crc & 0xFF) || m[m.size() - 1] != crc >> 8) return std::nullopt;
      return body;
    }
    case Framing::kAscii: {
      if (m.size() < 3) return std::nullopt;
      std::span<const uint8_t> body = m.first(m.size() - 1);
      if (Lrc(std::vector<uint8_t>(body.begin(), body.end())) != m.back()) return std::nullopt;
      return body;
    }
    case Framing::kTcp:
      break;
  }
  return m;
}

}  // namespace

PollReply ClassifyReply(Framing framing, std::span<const uint8_t> message, int32_t uid,
                        ModbusFunction function, int cells) {
  PollReply out;
  if (message.empty()) return out;
  out.kind = PollReply::kMalformed;
  auto body = Checked(framing, message);
  if (!body || cells < 1) return out;
  ParsedReply parsed = ParseReply(*body, uid, function);
  if (parsed.kind == ParsedReply::kException && body->size() == 3) {
    out.kind = PollReply::kException;
    out.exceptionCode = parsed.exceptionCode;
    return out;
  }
  if (parsed.kind != ParsedReply::kValues) return out;
  // The byte count must be the one the request asked for, and the data end
  // with it.
  const size_t bytes = IsBitFunction(function) ? (static_cast<size_t>(cells) + 7) / 8
                                               : 2 * static_cast<size_t>(cells);
  if ((*body)[2] != bytes || body->size() != 3 + bytes) return out;
  out.kind = PollReply::kValues;
  out.cells.assign(parsed.values.begin(), parsed.values.begin() + cells);
  return out;
}

}  // namespace quorvant
