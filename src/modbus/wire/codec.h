// One codec per framing (RTU, ASCII, Modbus TCP's MBAP header): every rule of
// a framing in one table, as the exchanges, the slave, the traffic log and
// the commands use it. A message is the unit id and the PDU; a frame is what
// goes on the wire. Nothing outside this file's .cpp tells the framings apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/wire/frame_length.h"

namespace quorvant {

enum class Framing { kAscii = 0, kRtu = 1, kTcp = 2 };  // the order of the protocol types

enum class FrameRole {
  kRequest,  // a master's request
  kReply,    // a slave's answer
  kRaw,      // bytes without Modbus framing (the serial console commands)
};

// A silence that never ends a frame by itself (its length field does).
constexpr int64_t kNoGapUs = -1;

struct Codec {
  Framing framing;
  // The protocol type word that chooses the framing ("rtu").
  const char* word;
  // The frame of a message; `transaction` is the MBAP transaction id (the
  // serial framings have none).
  std::string (*frame)(std::span<const uint8_t> message, uint16_t transaction);
  // A frame of the message that a peer's check refuses, for a simulated
  // fault: RTU with its CRC and ASCII with its LRC turned, MBAP with the
  // second half of the PDU cut off (the length field says what is left).
  std::string (*damaged)(std::span<const uint8_t> message, uint16_t transaction);
  // The message of a received frame, unit id first, with its checksum still
  // at the end (RTU: the bytes as received; ASCII: the hex digit pairs after
  // ":" up to the first that is not one, the LRC decoded along; MBAP: from the
  // unit id on). Nothing when the frame is none of this framing (an ASCII
  // reply without its ":"); empty for an empty frame.
  std::optional<std::vector<uint8_t>> (*unframe)(std::string_view frame);
  // The message without its checksum when the checksum is right; nothing for
  // a wrong or missing one. MBAP carries none.
  std::optional<std::span<const uint8_t>> (*verify)(std::span<const uint8_t> message);
  // When a frame that is arriving is whole: a request as a slave takes it
  // (MBAP: a protocol id other than 0 makes it kInvalid), a reply as a master
  // takes it.
  ExtentRule requestExtent;
  ExtentRule replyExtent;
  // The longest request a slave takes and the longest reply a master takes.
  size_t requestCap;
  size_t replyCap;
  // On a serial line in fast timing: the silence that ends a frame at the
  // line's baud rate, and whether a request waits for that silence before it
  // goes out and a frame still owed bytes by its extent rule waits longer
  // (RTU, whose frames have no end mark).
  int64_t (*lineGapUs)(int baudRateIndex);
  bool timedByLine;
  // Over a TCP stream: the silence that ends a frame whose length its bytes
  // do not tell (kNoGapUs: the length field always does).
  int64_t streamGapUs;
  // True when frames carry a transaction id (MBAP), which a master numbers.
  bool numbered;
  // True when a whole reply answers the request of `transaction` to `unit`
  // for `function`; a reply that does not is set aside and the wait goes
  // on. Without transaction ids every reply answers.
  bool (*answers)(std::string_view reply, uint16_t transaction, uint8_t unit, uint8_t function);
  // The slave's view of a frame in "logical bytes": RTU byte k is frame[k];
  // ASCII byte k is the hex pair at characters 1+2k and 2+2k; MBAP byte k is
  // frame[6+k]. A frame of n RTU bytes (checksum included) is 2n+1 ASCII
  // characters and n+4 MBAP bytes, so one set of length limits fits all.
  // `logicalBytes`: the frame's length so counted (a checksum as two bytes).
  size_t (*logicalBytes)(std::string_view frame);
  // Logical byte k; nothing past the frame or for a pair that is not hex.
  std::optional<uint8_t> (*byteAt)(std::string_view frame, size_t k);
  // False for a frame without its start mark (an ASCII frame without ":").
  bool (*startMarked)(std::string_view frame);
  // True when the unit id is a slave address (1..247); an MBAP unit id is not.
  bool unitIsSlaveAddress;
  // What a frame says: its checksum or header, then the message's fields;
  // never reads past the bytes.
  std::string (*describe)(std::string_view frame, FrameRole role);
};

const Codec& CodecOf(Framing framing);

// True when a whole frame carries a right checksum (MBAP carries none).
bool ChecksumRight(const Codec& codec, std::string_view frame);

// The framings' own functions, as their codecs hold them.
// The message followed by its Crc16, low byte first.
std::string RtuFrame(std::span<const uint8_t> message);
// ":", the message and its Lrc in upper-case hex digits, CR LF.
std::string AsciiFrame(std::span<const uint8_t> message);
// Modbus TCP: the transaction id, protocol id 0 and the length of what
// follows (2 bytes each, high byte first), then the message, unit id first.
std::string TcpFrame(uint16_t transactionId, std::span<const uint8_t> message);

std::optional<std::vector<uint8_t>> RtuReplyMessage(std::string_view reply);
std::optional<std::vector<uint8_t>> AsciiReplyMessage(std::string_view reply);
// The message of a whole TCP frame, from the unit id on.
std::optional<std::vector<uint8_t>> TcpReplyMessage(std::string_view frame);

// CodecOf(framing).verify.
std::optional<std::span<const uint8_t>> VerifiedMessage(Framing framing,
                                                        std::span<const uint8_t> message);

// True when a whole TCP frame answers the request: the same transaction id,
// protocol id 0, the same unit id, and the function or its exception.
bool TcpReplyMatches(std::string_view frame, uint16_t transactionId, uint8_t unit,
                     uint8_t function);

}  // namespace quorvant
