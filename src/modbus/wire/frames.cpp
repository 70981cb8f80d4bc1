// Request building and reply parsing shared by the RTU and ASCII exchanges.
#include "modbus/wire/frames.h"

#include "values/value_table.h"

namespace quorvant {

// Turns a request and the register tables into a message without checksum, and turns the reply
// back into register values. A reply passes through JudgeReply, which settles checksum, unit and
// function, then ParseReply, which checks the byte count and unpacks the values, and
// StoreReplyValues, which writes them to the table the function belongs to. Only that last step
// changes the registers; building a request reads them. PutWord gives each 16-bit field its order,
// high byte first.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

namespace {

// A unit id and a PDU of at most 253 bytes: room enough for any request a
// transfer builds.
constexpr size_t kMaxRequestMessage = 254;

// A start address plus an index can run past the tables, so the cells are tested one by one before
// they are touched. A missing cell is sent as 0 or off.
bool CellExists(int address) { return RegisterBuffer::ValidAddress(address); }

// Byte count 2 x count, then the `hreg` cells first.., high byte first.
void AppendRegisters(std::vector<uint8_t>& out, const RegisterBuffer& registers, int first,
                     int count) {
  out.push_back(static_cast<uint8_t>(2 * count));
  for (int k = 0; k < count; ++k) {
    int cell = first + k;
    PutWord(out, CellExists(cell) ? registers.hreg[cell] : 0);
  }
}

}  // namespace

// Besides the holding register functions, the default takes in the mask write and the combined
// read and write, which work on the same table.
RegisterType FunctionRegisterType(ModbusFunction function) {
  switch (function) {
    case kReadDiscreteInputs:
      return kDinp;
    case kReadCoils:
    case kWriteSingleCoil:
    case kWriteCoils:
      return kCoil;
    case kReadInputRegisters:
      return kIreg;
    default:
      break;
  }
  return kHreg;
}

// kReadWriteRegisters is left out on purpose of its reply, which carries register values; counted
// as a write, it would be acknowledged and its values dropped.
bool IsWriteFunction(ModbusFunction function) {
  return function == kWriteCoils || function == kWriteHoldingRegisters ||
         function == kMaskWriteRegister || IsSingleWrite(function);
}

bool IsSingleWrite(ModbusFunction function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister;
}

bool IsBitFunction(ModbusFunction function) {
  RegisterType type = FunctionRegisterType(function);
  return type == kDinp || type == kCoil;
}

std::vector<uint8_t> BuildRequestMessage(const ModbusRequest& request,
                                         const RegisterBuffer& registers) {
  std::vector<uint8_t> out;
  out.reserve(kMaxRequestMessage);  // one allocation, however long the request
  out.push_back(request.slave);
  out.push_back(request.function);
  PutWord(out, request.address);
  const int first = request.address;
  if (request.function == kWriteSingleCoil) {
    // The && binds tighter than the ?:, so a coil that is missing or zero is sent as kCoilOff.
    PutWord(out, CellExists(first) && registers.coil[first] != 0 ? kCoilOn : kCoilOff);
    return out;
  }
  if (request.function == kWriteSingleRegister) {
    PutWord(out, CellExists(first) ? registers.hreg[first] : 0);
    return out;
  }
  // The masks come from the request itself; the registers are not consulted.
  if (request.function == kMaskWriteRegister) {
    PutWord(out, request.andMask);
    PutWord(out, request.orMask);
    return out;
  }
  // The functions that get this far have a count after the address. A plain read adds nothing more
  // and ends at six bytes.
  PutWord(out, request.count);
  // The address and count already written are the part to read; the part to write follows with its
  // own address, count and data.
  if (request.function == kReadWriteRegisters) {
    PutWord(out, request.writeAddress);
    PutWord(out, request.writeCount);
    AppendRegisters(out, registers, request.writeAddress, request.writeCount);
    return out;
  }
  if (request.function == kWriteCoils) {
    // Rounds up to whole bytes: 10 coils take (10 + 7) / 8 = 2.
    out.push_back(static_cast<uint8_t>((request.count + 7) / 8));
    PackBits(out, request.count, [&](size_t i) {
      const int cell = first + static_cast<int>(i);
      return CellExists(cell) && registers.coil[cell] != 0;
    });
  } else if (request.function == kWriteHoldingRegisters) {
    AppendRegisters(out, registers, request.address, request.count);
  }
  return out;
}

ReplyVerdict JudgeReply(Framing framing, std::span<const uint8_t> message,
                        ChecksumPolicy checksum, int32_t uid, uint8_t function) {
  ReplyVerdict verdict;
  // A default verdict stands for no reply at all, which keeps silence apart from a malformed
  // message.
  if (message.empty()) return verdict;
  if (checksum == ChecksumPolicy::kRequire) {
    std::optional<std::span<const uint8_t>> body = CodecOf(framing).verify(message);
    if (!body) {
      verdict.kind = ReplyVerdict::kBadChecksum;
      return verdict;
    }
    // From here on the message is without its checksum, so the length and fields leave it out.
    // With kIgnore nothing is cut off, and checksum bytes still attached stay at the end of the
    // fields.
    message = *body;
  }
  verdict.length = message.size();
  // Set before the checks so that each early return below reports a malformed reply.
  verdict.kind = ReplyVerdict::kMalformed;
  // Positions: 0 slave address, 1 function code, 2 byte count or exception
  // code, 3.. data.
  if (message.size() < 2 || message[0] != uid) return verdict;
  const uint8_t code = message[1];
  // For function 3 the exception code is 0x83. An exception to another function does not match and
  // ends up as kOtherFunction.
  if (code == (function | kExceptionFlag)) {
    if (message.size() < 3) return verdict;
    verdict.kind = ReplyVerdict::kException;
    verdict.exceptionCode = message[2];
  } else if (code != function) {
    verdict.kind = ReplyVerdict::kOtherFunction;
  } else {
    verdict.kind = ReplyVerdict::kNormal;
    // Drops the unit and the function code: 07 03 02 00 2A leaves 02 00 2A, with the byte count
    // first.
    verdict.fields.assign(message.begin() + 2, message.end());
  }
  return verdict;
}

// Second stage, on a verdict already judged. Exceptions and other functions keep their kind,
// normal replies are read further, and the remaining kinds become kMalformed with the length kept.
ReplyVerdict ParseReply(const ReplyVerdict& verdict, ModbusFunction function, int count) {
  ReplyVerdict reply;
  reply.kind = ReplyVerdict::kMalformed;
  reply.length = verdict.length;
  switch (verdict.kind) {
    case ReplyVerdict::kException:
    case ReplyVerdict::kOtherFunction:
      reply.kind = verdict.kind;
      reply.exceptionCode = verdict.exceptionCode;
      return reply;
    case ReplyVerdict::kNormal:
      break;
    default:
      return reply;
  }
  // Must come before the byte count is read: the reply to a write starts with an address, whose
  // high byte would be taken for a count.
  if (IsWriteFunction(function)) {
    reply.kind = ReplyVerdict::kAcknowledged;
    return reply;
  }
  std::span<const uint8_t> fields = verdict.fields;
  if (fields.empty()) return reply;
  // The count must be exactly what the request calls for: 2 for 10 coils, 20 for 10 registers. The
  // data may be longer than that, since a checksum can follow it, but not shorter.
  const size_t byteCount = fields[0];
  std::span<const uint8_t> data = fields.subspan(1);
  const bool bits = IsBitFunction(function);
  // A reply of other cells than those asked for is no answer to the request.
  if (count < 1 || byteCount != static_cast<size_t>(bits ? (count + 7) / 8 : 2 * count))
    return reply;
  if (bits) {
    if (data.size() < byteCount) return reply;
    // Whole bytes are unpacked, lowest bit first, so 10 coils give 16 values, the last six being
    // padding.
    reply.values.reserve(8 * byteCount);
    for (size_t k = 0; k < byteCount; ++k)
      for (int j = 0; j < 8; ++j) reply.values.push_back((data[k] >> j) & 1);
  } else {
    const size_t words = byteCount / 2;
    if (data.size() < 2 * words) return reply;
    reply.values.reserve(words);
    for (size_t k = 0; k < words; ++k)
      reply.values.push_back(static_cast<uint16_t>(data[2 * k] << 8 | data[2 * k + 1]));
  }
  reply.kind = ReplyVerdict::kValues;
  return reply;
}

ReplyVerdict ParseReply(std::span<const uint8_t> message, int32_t uid, ModbusFunction function,
                        int count) {
  // The framing does not matter when the checksum is not looked at.
  return ParseReply(JudgeReply(Framing::kRtu, message, ChecksumPolicy::kIgnore, uid, function),
                    function, count);
}

// Stops at the first cell that does not exist and returns how many were stored: five values with
// three cells left give 3. Bits are reduced to 0 or 1 on the way in.
int StoreReplyValues(RegisterBuffer& registers, ModbusFunction function, int address,
                     const std::vector<uint16_t>& values) {
  int stored = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    int cell = address + static_cast<int>(k);
    if (!CellExists(cell)) break;
    switch (FunctionRegisterType(function)) {
      case kDinp:
        registers.dinp[cell] = values[k] != 0;
        break;
      case kCoil:
        registers.coil[cell] = values[k] != 0;
        break;
      case kIreg:
        registers.ireg[cell] = values[k];
        break;
      case kHreg:
        registers.hreg[cell] = values[k];
        break;
    }
    ++stored;
  }
  return stored;
}

}  // namespace quorvant
