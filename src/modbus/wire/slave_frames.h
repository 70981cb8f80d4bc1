// What the internal slave does with one received frame, without any I/O: the
// request checks, storing written cells and building the answer, for RTU and
// ASCII framing alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/wire/checksum.h"
#include "modbus/wire/frames.h"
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
  uint16_t start = 0;     // the first cell; function 8: the sub-function
  uint16_t quantity = 0;  // cells; 1 for functions 5 and 6
  uint16_t value = 0;     // functions 5 and 6: the word to write
  uint8_t exceptionCode = kNoException;
  // Functions 15 and 16: the data bytes (coils packed, registers high byte
  // first), present only when the frame held all that the quantity needs.
  // Function 8: the data to return.
  std::vector<uint8_t> data;
  // 15 and 16 with all their data; 5 with FF00 or 0000; 6.
  bool dataComplete = false;
  // Function 43: the MEI type, the read device id code and the object id.
  uint8_t meiType = 0;
  uint8_t readCode = 0;
  uint8_t objectId = 0;
};

// The header fields and checks of a received frame, or nothing when the frame
// is ignored (shorter than its function's header: 4 bytes with the checksum
// for function 17, 7 for 43, 8 for the others; in ASCII also a header that
// is not hexadecimal). A TCP frame is a whole one, header included. The
// checks run in a fixed order, each later one overwriting the exception code
// of an earlier one:
//   ASCII frame without its ":"                           4
//   functions 1-4, 15, 16 and unknown ones:
//     start address outside 1..9999                       2
//     quantity outside 1..125                             3
//     start + quantity - 1 past cell 9999                 2
//     function 15 / 16 shorter than 10 / 11 bytes         4
//     function 15 / 16 without all the data its quantity needs (plus the
//     checksum), or ASCII data that is not hexadecimal     4
//   functions 5 and 6: address outside 1..9999            2
//     function 5 with a word other than FF00 or 0000      3
//   function 8: data that is not hexadecimal (ASCII)      4
//     more than 250 data bytes                            3
//     a sub-function other than 0                         1
//   function 43: a read device id code outside 1..4       3
//     code 4 for an object this slave does not have       2
//     a MEI type other than 14                            1
//   slave address outside 1..247 (not TCP)                4
//   function not 1-6, 8, 15, 16, 17 or 43                 1
// With ChecksumPolicy::kRequire a frame whose checksum is wrong is ignored
// (nothing); with kIgnore the checksum is not looked at.
std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame,
                                         ChecksumPolicy checksum);
// The same without a look at the checksum.
inline std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame) {
  return CheckRequest(framing, frame, ChecksumPolicy::kIgnore);
}

// True when a gateway carries the request out against its target: a read or
// write function (1-6, 15, 16) over a range of cells inside the buffer and,
// for a write, with all of its data (so a broken write never sends stale
// cells on). Functions 8, 17 and 43 are the gateway's own to answer.
bool ShouldForward(const SlaveRequest& request);

// Writes with complete data: the data into the `coil` or `hreg` cells.
// Function 15 coils take all eight bits of every data byte (cells start ..
// start + 8n - 1) except those past cell 9999, which are dropped.
void StoreWrite(const SlaveRequest& request, RegisterBuffer& buffer);

// What the slave tells about itself in functions 17 and 43.
struct SlaveIdentity {
  uint8_t serverId = 0;         // function 17: the slave's own unit id
  std::string applicationName;  // object 6 (UserApplicationName): the project name
};

// The answer PDU: the exception (function code with the high bit, then the
// code), the packed cells of a read, function, start and quantity (5, 6:
// the value) of a write, the sub-function and data of function 8, or the
// identification of functions 17 and 43:
//   17: byte count, server id, run indicator FF, "Quorvant " and the version.
//   43/14: 0E, code, conformity 82 (regular, stream and individual access),
//   more follows, next object id, object count, then each object as id,
//   length, text: 0 VendorName "Quorvant", 1 ProductCode "QUORV",
//   2 MajorMinorRevision (the version), 4 ProductName "Quorvant",
//   6 UserApplicationName. Code 1 streams objects 0-2, codes 2 and 3 all of
//   them, from the requested object on (from the first when the category
//   has no such object); code 4 gives the one object.
std::vector<uint8_t> AnswerPdu(const SlaveRequest& request, const RegisterBuffer& buffer,
                               const SlaveIdentity& identity = {});

// The frame of an answer. RTU: slave address, PDU, Crc16 low byte first.
// ASCII: ":", address and PDU as upper-case hexadecimal, the Lrc, CR LF.
std::string FrameAnswer(Framing framing, uint8_t slaveAddress, const std::vector<uint8_t>& pdu);

}  // namespace quorvant
