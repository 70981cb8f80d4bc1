// Modbus request frames and reply parsing as pure functions over bytes. The
// message (slave address, function code, data) is the same in both framings;
// RTU appends a CRC, ASCII spells it in hexadecimal between ":" and CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/register_buffer.h"

namespace quorvant {

enum class Framing { kAscii = 0, kRtu = 1, kTcp = 2 };  // the order of the protocol types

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

// The message followed by its Crc16, low byte first.
std::string RtuFrame(std::span<const uint8_t> message);
// ":", the message and its Lrc in upper-case hex digits, CR LF.
std::string AsciiFrame(std::span<const uint8_t> message);

// The message bytes of a received reply, slave address first. RTU: the bytes
// as received (the CRC stays at the end and is never checked). ASCII: nothing
// when the reply has a first character other than ":" (such a reply is
// ignored); otherwise the hex digit pairs after it, up to the first pair that
// is not hexadecimal (the LRC is decoded along, the CR LF ends the decoding).
std::optional<std::vector<uint8_t>> RtuReplyMessage(std::string_view reply);
std::optional<std::vector<uint8_t>> AsciiReplyMessage(std::string_view reply);

// Modbus TCP: the transaction id, protocol id 0 and the length of what
// follows (2 bytes each, high byte first), then the message, unit id first.
std::string TcpFrame(uint16_t transactionId, std::span<const uint8_t> message);
// The message of a whole TCP frame, from the unit id on.
std::optional<std::vector<uint8_t>> TcpReplyMessage(std::string_view frame);
// True when a whole TCP frame answers the request: the same transaction id,
// protocol id 0, the same unit id, and the function or its exception.
bool TcpReplyMatches(std::string_view frame, uint16_t transactionId, uint8_t unit,
                     uint8_t function);

struct ParsedReply {
  enum Kind {
    kValues,        // a read reply: `values` for the cells from the address on
    kAcknowledged,  // a normal reply to a write
    kException,     // `exceptionCode` from the slave
    kMalformed,     // empty, another slave, or shorter than its fields
    kUnrelated,     // another function code: nothing to do
  };
  Kind kind = kMalformed;
  uint8_t exceptionCode = 0;
  std::vector<uint16_t> values;  // bits as 0/1, or register words
};

// The message of a reply without its checksum, when the checksum is right:
// RTU the Crc16 of the bytes before it, low byte first; ASCII the Lrc (the
// decoded last pair); TCP carries none. Nothing for a wrong or missing one.
std::optional<std::span<const uint8_t>> VerifiedMessage(Framing framing,
                                                        std::span<const uint8_t> message);

// Checks a reply message against the request for `count` cells. The message
// is never read past its end: a reply too short for the fields it announces,
// or a read reply whose byte count is not the one `count` cells take
// (ceil(count/8) for bits, 2 x count for registers), is kMalformed.
ParsedReply ParseReply(std::span<const uint8_t> message, int32_t uid, ModbusFunction function,
                       int count);

// Stores parsed values into the cells of the function's register type from
// `address` on; values that would land past the last cell are dropped.
// Returns how many cells were written.
int StoreReplyValues(RegisterBuffer& registers, ModbusFunction function, int address,
                     const std::vector<uint16_t>& values);

}  // namespace quorvant
