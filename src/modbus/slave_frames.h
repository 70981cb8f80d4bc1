// What the internal slave does with one received frame, without any I/O: the
// request checks, storing written cells and building the answer, for RTU and
// ASCII framing alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/frames.h"
#include "values/register_buffer.h"

namespace quorvant {

// Exception codes of an answer.
enum ExceptionCode : uint8_t {
  kNoException = 0,
  kIllegalFunction = 1,
  kIllegalDataAddress = 2,
  kIllegalDataValue = 3,
  kSlaveDeviceFailure = 4,
};

struct SlaveRequest {
  uint8_t slaveAddress = 0;
  uint8_t function = 0;
  uint16_t start = 0;
  uint16_t quantity = 0;
  uint8_t exceptionCode = kNoException;
  // Functions 15 and 16: the data bytes (coils packed, registers high byte
  // first), present only when the frame held all that the quantity needs.
  std::vector<uint8_t> data;
  bool dataComplete = false;
};

// The header fields and checks of a received frame, or nothing when the frame
// is ignored (shorter than a header; in ASCII also a header that is not
// hexadecimal). A TCP frame is a whole one, header included. The checks run in a fixed order, each later one overwriting
// the exception code of an earlier one:
//   start address outside 1..9999                         2
//   quantity outside 1..125                               3
//   start + quantity - 1 past cell 9999                   2
//   function 15 / 16 shorter than 10 / 11 bytes           4
//   function 15 / 16 without all the data its quantity needs (plus the
//   checksum), or ASCII data that is not hexadecimal       4
//   slave address outside 1..247 (not TCP)                4
//   function not 1, 2, 3, 4, 15 or 16                     1
// The request's checksum is not verified.
std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame);

// True when a gateway carries the request out against its target: one of the
// six functions over a range of cells inside the buffer and, for a write, with
// all of its data (so a broken write never sends stale cells on).
bool ShouldForward(const SlaveRequest& request);

// Functions 15 and 16 with complete data: the data into the `coil` or `hreg`
// cells. Coils take all eight bits of every data byte (cells start ..
// start + 8n - 1) except those past cell 9999, which are dropped.
void StoreWrite(const SlaveRequest& request, RegisterBuffer& buffer);

// The answer PDU: the exception (function code with the high bit, then the
// code), the packed cells of a read, or function, start and quantity of a write.
std::vector<uint8_t> AnswerPdu(const SlaveRequest& request, const RegisterBuffer& buffer);

// The frame of an answer. RTU: slave address, PDU, Crc16 low byte first.
// ASCII: ":", address and PDU as upper-case hexadecimal, the Lrc, CR LF.
std::string FrameAnswer(Framing framing, uint8_t slaveAddress, const std::vector<uint8_t>& pdu);

// Each byte as two upper-case hexadecimal digits and a blank ("41 0D ").
std::string HexEcho(std::string_view bytes);

}  // namespace quorvant
