// Diagnostic requests and the parsing of their replies.
#include "modbus/wire/diag_frames.h"


namespace quorvant {

namespace {

// Builds the diagnostic requests as a unit id and PDU without checksum, and reads the answers in
// two stages. ClassifyReply first turns the raw message into a verdict, whose fields start after
// the function code; ParseDeviceIdPage, ParseServerId and ReturnsQueryData then work on those
// fields. No state is shared, so the order of calls matters only in that the parsers expect the
// bytes that classification has already cut free of unit, function and checksum.
constexpr uint8_t kRunIndicatorOn = 0xFF;
constexpr uint8_t kRunIndicatorOff = 0x00;

}  // namespace

std::vector<uint8_t> QueryDataMessage(uint8_t unit, uint16_t data) {
  std::vector<uint8_t> out{unit, kDiagnostics};
  PutWord(out, kReturnQueryData);
  PutWord(out, data);
  return out;
}

std::vector<uint8_t> ServerIdMessage(uint8_t unit) { return {unit, kReportServerId}; }

std::vector<uint8_t> DeviceIdMessage(uint8_t unit, uint8_t readCode, uint8_t objectId) {
  return {unit, kEncapsulatedInterface, kReadDeviceIdentification, readCode, objectId};
}

std::vector<uint8_t> ReadRegisterMessage(uint8_t unit, uint16_t address) {
  std::vector<uint8_t> out{unit, kReadHoldingRegisters};
  PutWord(out, address);
  PutWord(out, 1);
  return out;
}

// The three kinds a diagnostic tells apart pass through whole. For the rest only the length is
// carried over, so no fields or exception code of a refused reply reach the caller.
DiagReply DiagReplyOf(const ReplyVerdict& verdict) {
  switch (verdict.kind) {
    case ReplyVerdict::kNothing:
    case ReplyVerdict::kException:
    case ReplyVerdict::kNormal:
      return verdict;
    default:
      break;
  }
  DiagReply bad;
  bad.kind = ReplyVerdict::kMalformed;
  bad.length = verdict.length;
  return bad;
}

DiagReply ClassifyReply(Framing framing, std::span<const uint8_t> message, uint8_t unit,
                        uint8_t function) {
  return DiagReplyOf(JudgeReply(framing, message, ChecksumPolicy::kRequire, unit, function));
}

// Comparing whole vectors checks the length too: for data 0x1234 the fields must be exactly 00 00
// 12 34.
bool ReturnsQueryData(const DiagReply& reply, uint16_t data) {
  const std::vector<uint8_t> expected{0, 0, static_cast<uint8_t>(data >> 8),
                                      static_cast<uint8_t>(data & 0xFF)};
  return reply.kind == DiagReply::kNormal && reply.fields == expected;
}

std::optional<DeviceIdPage> ParseDeviceIdPage(std::span<const uint8_t> body) {
  constexpr size_t kObjectsAt = 6;
  if (body.size() < kObjectsAt || body[0] != kReadDeviceIdentification) return std::nullopt;
  DeviceIdPage page;
  page.readCode = body[1];
  page.conformity = body[2];
  page.moreFollows = body[3] == 0xFF;
  page.nextObjectId = body[4];
  size_t at = kObjectsAt;
  for (unsigned n = body[5]; n > 0; --n) {
    // The id and length bytes must both be there before the length is read, and the value before
    // it is copied; one object cut short discards the page.
    if (body.size() < at + 2) return std::nullopt;
    const size_t length = body[at + 1];
    if (body.size() < at + 2 + length) return std::nullopt;
    auto value = body.subspan(at + 2, length);
    page.objects.emplace_back(body[at], std::vector<uint8_t>(value.begin(), value.end()));
    at += 2 + length;
  }
  return page;
}

std::optional<ServerIdReport> ParseServerId(std::span<const uint8_t> body) {
  if (body.empty() || body[0] == 0 || body.size() < 1u + body[0]) return std::nullopt;
  std::span<const uint8_t> data = body.subspan(1, body[0]);
  ServerIdReport report;
  // The search starts at 1, so the server id has at least one byte. With 03 11 22 00 the data is
  // 11 22 00, the indicator is found at 2, the id is 11 22 and running is false.
  size_t indicator = 1;
  while (indicator < data.size() && data[indicator] != kRunIndicatorOn &&
         data[indicator] != kRunIndicatorOff)
    ++indicator;
  report.serverId.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(indicator));
  if (indicator < data.size()) {
    report.running = data[indicator] == kRunIndicatorOn;
    report.additional.assign(data.begin() + static_cast<std::ptrdiff_t>(indicator) + 1,
                             data.end());
  }
  return report;
}

// No bytes count as printable, so TextOrHex gives an empty string for them.
bool Printable(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (b < 0x20 || b > 0x7E) return false;
  return true;
}

std::string TextOrHex(std::span<const uint8_t> bytes) {
  if (Printable(bytes)) return std::string(bytes.begin(), bytes.end());
  return HexPairs(bytes);
}

}  // namespace quorvant
