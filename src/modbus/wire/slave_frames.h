// What the internal slave does with one received frame, without any I/O: the
// request checks, storing written cells and building the answer, for RTU and
// ASCII framing alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/wire/frames.h"
#include "values/checksum.h"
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

// Unit 0 on a line: every slave carries the write out, none answers.
constexpr uint8_t kBroadcastAddress = 0;
constexpr uint8_t kLastSlaveAddress = 247;

struct SlaveRequest {
  uint8_t slaveAddress = 0;
  uint8_t function = 0;
  uint16_t start = 0;     // the first cell (23: of those read); 8: the sub-function
  uint16_t quantity = 0;  // cells (23: read); 1 for functions 5, 6 and 22
  uint16_t value = 0;     // 5 and 6: the word to write; 22: the AND mask
  uint16_t orMask = 0;    // 22: the OR mask
  uint16_t writeStart = 0;     // 23: the first cell written
  uint16_t writeQuantity = 0;  // 23: the cells written
  uint8_t exceptionCode = kNoException;
  // Functions 15, 16 and 23: the data bytes (coils packed, registers high
  // byte first), present only when the frame held all that the quantity
  // needs. Function 8: the data to return.
  std::vector<uint8_t> data;
  // 15, 16 and 23 with all their data and the byte count it takes; 5 with
  // FF00 or 0000; 6; 22.
  bool dataComplete = false;
  // Function 43: the MEI type, the read device id code and the object id.
  uint8_t meiType = 0;
  uint8_t readCode = 0;
  uint8_t objectId = 0;
};

// True when the frame's checksum matches: RTU the Crc16 of all bytes before
// the last two, which hold it low byte first; ASCII the Lrc, the last of the
// hexadecimal pairs between the first character and a closing CR LF (every
// character there a hexadecimal digit). A TCP frame carries none. A frame
// that fails is no request: the slave neither answers nor stores it.
bool RequestChecksumOk(Framing framing, std::string_view frame);

// The header fields and checks of a received frame, or nothing when the
// frame is ignored (shorter than its
// function's header: 4 bytes with the checksum for function 17 and for a
// function this slave does not serve, 7 for 43, 10 for 22, 13 for 23, 8 for
// the others; in ASCII also a header that is not hexadecimal). A TCP frame
// is a whole one, header included. The checks run in a fixed order, each
// later one overwriting the exception code of an earlier one:
//   ASCII frame without its ":"                           4
//   functions 1-4, 15, 16, and both ranges of 23 (first the addresses of
//   the two, then their quantities):
//     start address outside 1..9999                       2
//     quantity outside 1..2000 (1, 2), 1..125 (3, 4, 23 read),
//     1..1968 (15), 1..123 (16), 1..121 (23 write)        3
//     start + quantity - 1 past cell 9999 (quantity in its bounds) 2
//     function 15 / 16 shorter than 10 / 11 bytes         4
//     function 15 / 16 / 23 without all the data its quantity needs (plus
//     the checksum), or ASCII data that is not hexadecimal 4
//     a byte count other than ceil(quantity/8) (15) or 2 x quantity 3
//   functions 5, 6 and 22: address outside 1..9999        2
//     function 5 with a word other than FF00 or 0000      3
//   function 8: data that is not hexadecimal (ASCII)      4
//     more than 250 data bytes                            3
//     a sub-function other than 0                         1
//   function 43: a read device id code outside 1..4       3
//     code 4 for an object this slave does not have       2
//     a MEI type other than 14                            1
//   slave address outside 0..247 (not TCP)                4
//   function not 1-6, 8, 15, 16, 17, 22, 23 or 43         1
// With ChecksumPolicy::kRequire a frame that fails RequestChecksumOk is
// ignored (nothing); with kIgnore the checksum is not looked at.
std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame,
                                         ChecksumPolicy checksum);
// The same without a look at the checksum.
inline std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame) {
  return CheckRequest(framing, frame, ChecksumPolicy::kIgnore);
}

// A request to unit 0 on a line (TCP has no broadcast: unit 0 there is
// whoever listens). Its writes are carried out and nothing is answered.
bool IsBroadcast(Framing framing, const SlaveRequest& request);
// The requests a broadcast carries out: the writes 5, 6, 15, 16 and 22
// (23 reads as well, and a read is of no use without an answer).
bool CarriedOutOnBroadcast(const SlaveRequest& request);

// True when a gateway carries the request out against its target: a read or
// write function (1-6, 15, 16, 22, 23) over a range of cells inside the
// buffer and, for a write, with all of its data (so a broken write never
// sends stale cells on). Functions 8, 17 and 43 are the gateway's own to
// answer.
bool ShouldForward(const SlaveRequest& request);

// Writes with complete data: the data into the `coil` or `hreg` cells (22:
// the cell's value ANDed with the AND mask, ORed with the OR mask where the
// AND mask has zeros; 23: its write range, before the answer reads).
// Function 15 coils take all eight bits of every data byte (cells start ..
// start + 8n - 1) except those past cell 9999, which are dropped.
void StoreWrite(const SlaveRequest& request, RegisterBuffer& buffer);

// What the slave tells about itself in functions 17 and 43.
struct SlaveIdentity {
  uint8_t serverId = 0;         // function 17: the slave's own unit id
  std::string applicationName;  // object 6 (UserApplicationName): the project name
};

// The answer PDU: the exception (function code with the high bit, then the
// code), the packed cells of a read (23: of its read range), function, start
// and quantity (5, 6: the value; 22: the masks) of a write, the sub-function
// and data of function 8, or the identification of functions 17 and 43:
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
// The same into `pdu` (cleared first), whose room a caller keeps from one
// answer to the next.
void AnswerPduInto(const SlaveRequest& request, const RegisterBuffer& buffer,
                   const SlaveIdentity& identity, std::vector<uint8_t>& pdu);

// The frame of an answer. RTU: slave address, PDU, Crc16 low byte first.
// ASCII: ":", address and PDU as upper-case hexadecimal, the Lrc, CR LF.
std::string FrameAnswer(Framing framing, uint8_t slaveAddress, const std::vector<uint8_t>& pdu);

}  // namespace quorvant
