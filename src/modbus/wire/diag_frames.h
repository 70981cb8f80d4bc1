// Requests and replies of the diagnostic functions as pure functions over
// bytes: return query data (8 / 0), report server id (17), read device
// identification (43 / 14), and the one-register read that probes a unit.
// Every reply comes from a device nobody here controls: the parsers check
// each length against what arrived and never read past it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/wire/frames.h"
#include "values/checksum.h"

namespace quorvant {

// The messages, unit id first: 8 / 0 with two data bytes; 17; 43 / 14 with
// the read device id code (1 basic, 2 regular, 3 extended, 4 one object) and
// the first object id; a read of one holding register.
std::vector<uint8_t> QueryDataMessage(uint8_t unit, uint16_t data);
std::vector<uint8_t> ServerIdMessage(uint8_t unit);
std::vector<uint8_t> DeviceIdMessage(uint8_t unit, uint8_t readCode, uint8_t objectId);
std::vector<uint8_t> ReadRegisterMessage(uint8_t unit, uint16_t address);

// What a reply to one request of a diagnostic came to: a ReplyVerdict of
// four kinds: kNothing (nothing came), kMalformed (a wrong checksum, another
// unit, another function, too short), kException and kNormal (`fields`: the
// bytes after the function code).
using DiagReply = ReplyVerdict;

// What a diagnostic makes of a verdict (JudgeReply): a wrong checksum,
// another unit, another function and a short reply are all kMalformed.
// Unlike the transfers, which accept any checksum, a diagnostic asks for the
// verdict with ChecksumPolicy::kRequire: a scan at wrong line settings hears
// garbage that must not pass for a unit.
DiagReply DiagReplyOf(const ReplyVerdict& verdict);
// DiagReplyOf the verdict that requires a right checksum, on a reply message
// (checksum included for RTU and ASCII) to `function` for `unit`.
DiagReply ClassifyReply(Framing framing, std::span<const uint8_t> message, uint8_t unit,
                        uint8_t function);

// True when the body of a normal function 8 reply returns sub-function 0 and
// the two data bytes that were sent.
bool ReturnsQueryData(const DiagReply& reply, uint16_t data);

// One answer of read device identification: the body after the function code
// is 0E, the read device id code, the conformity level, more follows (FF) or
// not (00), the next object id, the object count, then each object as id,
// length and value.
struct DeviceIdPage {
  uint8_t readCode = 0;
  uint8_t conformity = 0;
  bool moreFollows = false;
  uint8_t nextObjectId = 0;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> objects;
};
// Nothing when the body is not such an answer or is shorter than the objects
// it announces (bytes after the last object are ignored).
std::optional<DeviceIdPage> ParseDeviceIdPage(std::span<const uint8_t> body);

// A report server id answer: the body is the byte count and that many bytes:
// the server id, the run indicator (00 off, FF on) and additional data. How
// long the server id is, is the device's business; it is taken to end before
// the first 00 or FF after its first byte, which then is the run indicator
// (a one-byte id followed by the indicator is what most devices send).
struct ServerIdReport {
  std::vector<uint8_t> serverId;
  std::optional<bool> running;  // none when no byte can be the run indicator
  std::vector<uint8_t> additional;
};
// Nothing when the byte count is 0 or more than the body holds.
std::optional<ServerIdReport> ParseServerId(std::span<const uint8_t> body);

// Bytes as text when every one is printable ASCII, else as HexPairs.
std::string TextOrHex(std::span<const uint8_t> bytes);
// True when every byte is printable ASCII (blank to tilde).
bool Printable(std::span<const uint8_t> bytes);

}  // namespace quorvant
