// Modbus requests and reply parsing as pure functions over bytes. The message
// (slave address, function code, data) is the same in every framing; the
// codecs (codec.h) put it into frames and take it out of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/wire/codec.h"
#include "values/register_buffer.h"

namespace quorvant {

enum ModbusFunction : uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kDiagnostics = 0x08,
  kWriteCoils = 0x0F,
  kWriteHoldingRegisters = 0x10,
  kReportServerId = 0x11,
  kMaskWriteRegister = 0x16,
  kReadWriteRegisters = 0x17,
  kEncapsulatedInterface = 0x2B,
};
constexpr uint8_t kExceptionFlag = 0x80;
// Function 8 sub-function 0: the server returns the request's data.
constexpr uint16_t kReturnQueryData = 0x0000;
// Function 43 MEI type 14: read device identification.
constexpr uint8_t kReadDeviceIdentification = 0x0E;
// The word of a function 5 request: FF00 switches the coil on, 0000 off.
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;

// The read function of each register type, by RegisterType (dinp, coil,
// ireg, hreg).
constexpr ModbusFunction kReadFunctions[] = {kReadDiscreteInputs, kReadCoils,
                                             kReadInputRegisters, kReadHoldingRegisters};
static_assert(kReadFunctions[kDinp] == kReadDiscreteInputs &&
              kReadFunctions[kHreg] == kReadHoldingRegisters);

// Appends a 16-bit field, high byte first, as every Modbus field goes.
void PutWord(std::vector<uint8_t>& out, uint16_t value);

// The register type a function reads into or writes from.
RegisterType FunctionRegisterType(ModbusFunction function);
// 5, 6, 15, 16 and 22 (23 both reads and writes: it counts as a read).
bool IsWriteFunction(ModbusFunction function);
// 5 and 6: one cell a request, its value in place of the quantity.
bool IsSingleWrite(ModbusFunction function);
bool IsBitFunction(ModbusFunction function);

// The most cells one request moves, by function: 2000 bits read, 1968 coils
// written, 125 registers read, 123 written, and in function 23 125 read and
// 121 written (the limits keep a frame within 256 bytes).
constexpr int kMaxReadBits = 2000;
constexpr int kMaxWriteCoils = 1968;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
constexpr int kMaxReadWriteWrites = 121;

struct ModbusRequest {
  uint8_t slave = 1;
  ModbusFunction function = kReadHoldingRegisters;
  uint16_t address = 1;  // sent unchanged, and the first local cell
  uint16_t count = 1;
  // Function 22: the masks. Function 23: the cells written (address and
  // count above are those read).
  uint16_t andMask = 0xFFFF;
  uint16_t orMask = 0;
  uint16_t writeAddress = 1;
  uint16_t writeCount = 1;
};

// Slave address through the last data byte: what the CRC or the LRC covers.
// The write functions take their data from `registers`, cells address ..
// address+count-1 (23: writeAddress .. writeAddress+writeCount-1); cells
// past the last address are sent as 0. Functions 5 and 6 send the one cell
// at address (a coil as FF00 or 0000) and no count; 22 sends its masks.
std::vector<uint8_t> BuildRequestMessage(const ModbusRequest& request,
                                         const RegisterBuffer& registers);

// Whether a reply or a request counts only with a right checksum, said by
// the one who asks: the transfers and the slave take any, as they always
// have; the poll and the diagnostics only a right one.
enum class ChecksumPolicy { kIgnore, kRequire };

// The one verdict on a reply message (as the exchange gives it: unit id
// first, RTU and ASCII with their checksum at the end) to a request of
// `function` for unit `uid`. JudgeReply gives the verdict of the frame
// itself; a transfer (ParseReply), a poll (PollReplyOf, poll_reply.h) and a
// diagnostic (DiagReplyOf, diag_frames.h) each make of it what they take,
// with the kinds each of them names. Never reads past the message.
struct ReplyVerdict {
  enum Kind {
    kNothing,        // the message is empty: nothing came
    kBadChecksum,    // the policy requires a right checksum, and it is not
    kMalformed,      // another unit, no function code, an exception without its
                     // code, shorter than its fields, other cells than asked for
    kException,      // `exceptionCode` from the unit
    kOtherFunction,  // another function code
    kNormal,         // the function's answer: `fields` follow the function code
    kValues,         // a read's answer: `values` for the cells from the address on
    kAcknowledged,   // the normal answer to a write
  };
  Kind kind = kNothing;
  uint8_t exceptionCode = 0;
  std::vector<uint16_t> values;  // kValues: bits as 0/1, or register words
  std::vector<uint8_t> fields;   // kNormal: the bytes after the function code
  size_t length = 0;             // of the message from the unit id on, without its checksum
};
ReplyVerdict JudgeReply(Framing framing, std::span<const uint8_t> message,
                        ChecksumPolicy checksum, int32_t uid, uint8_t function);

// What a transfer of `count` cells makes of a verdict: kValues,
// kAcknowledged, kException, kOtherFunction (nothing to do) or kMalformed.
// A reply too short for the fields it announces is kMalformed, and so is an
// empty one, one that did not pass the checksum or came from no one, and a
// read reply whose byte count is not the one `count` cells take
// (ceil(count/8) for bits, 2 x count for registers).
ReplyVerdict ParseReply(const ReplyVerdict& verdict, ModbusFunction function, int count);
// The same for a message whose checksum is not looked at.
ReplyVerdict ParseReply(std::span<const uint8_t> message, int32_t uid, ModbusFunction function,
                        int count);

// Appends `count` bits packed eight a byte, bit i of the run at bit i % 8 of
// byte i / 8 (the first one lowest), as coils and inputs travel.
template <class BitAt>
void PackBits(std::vector<uint8_t>& out, size_t count, BitAt bitAt) {
  for (size_t k = 0; k < (count + 7) / 8; ++k) {
    uint8_t packed = 0;
    for (size_t j = 0; j < 8 && 8 * k + j < count; ++j)
      if (bitAt(8 * k + j)) packed |= static_cast<uint8_t>(1u << j);
    out.push_back(packed);
  }
}

// Stores parsed values into the cells of the function's register type from
// `address` on; values that would land past the last cell are dropped.
// Returns how many cells were written.
int StoreReplyValues(RegisterBuffer& registers, ModbusFunction function, int address,
                     const std::vector<uint16_t>& values);

}  // namespace quorvant
