// Request building and reply parsing shared by the RTU and ASCII exchanges.
#include "modbus/wire/frames.h"

#include "modbus/wire/checksum.h"
#include "modbus/wire/frame_length.h"
#include "values/value_table.h"

namespace quorvant {

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

namespace {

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
  std::vector<uint8_t> out{request.slave, request.function};
  PutWord(out, request.address);
  const int first = request.address;
  if (request.function == kWriteSingleCoil) {
    PutWord(out, CellExists(first) && registers.coil[first] != 0 ? kCoilOn : kCoilOff);
    return out;
  }
  if (request.function == kWriteSingleRegister) {
    PutWord(out, CellExists(first) ? registers.hreg[first] : 0);
    return out;
  }
  if (request.function == kMaskWriteRegister) {
    PutWord(out, request.andMask);
    PutWord(out, request.orMask);
    return out;
  }
  PutWord(out, request.count);
  if (request.function == kReadWriteRegisters) {
    PutWord(out, request.writeAddress);
    PutWord(out, request.writeCount);
    AppendRegisters(out, registers, request.writeAddress, request.writeCount);
    return out;
  }
  if (request.function == kWriteCoils) {
    // Byte k packs cells address+8k .. address+8k+7 into bits 0..7.
    const int bytes = (request.count + 7) / 8;
    out.push_back(static_cast<uint8_t>(bytes));
    for (int k = 0; k < bytes; ++k) {
      uint8_t packed = 0;
      for (int j = 0; j < 8; ++j) {
        int cell = first + 8 * k + j;
        if (8 * k + j < request.count && CellExists(cell) && registers.coil[cell] != 0)
          packed |= static_cast<uint8_t>(1u << j);
      }
      out.push_back(packed);
    }
  } else if (request.function == kWriteHoldingRegisters) {
    AppendRegisters(out, registers, request.address, request.count);
  }
  return out;
}

std::string RtuFrame(std::span<const uint8_t> message) {
  std::string frame(message.begin(), message.end());
  uint16_t crc = Crc16(frame);
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

std::string AsciiFrame(std::span<const uint8_t> message) {
  std::string text;
  for (uint8_t b : message) text += HexWord(2, b);
  // The LRC is taken over the lower-case text; letter case does not change it.
  text += HexWord(2, Lrc(std::vector<uint8_t>(message.begin(), message.end())));
  return ":" + ToUpperAscii(text) + "\r\n";
}

std::optional<std::vector<uint8_t>> RtuReplyMessage(std::string_view reply) {
  return std::vector<uint8_t>(reply.begin(), reply.end());
}

std::optional<std::vector<uint8_t>> AsciiReplyMessage(std::string_view reply) {
  std::vector<uint8_t> message;
  if (reply.empty()) return message;
  if (reply[0] != ':') return std::nullopt;
  for (size_t i = 1; i + 1 < reply.size(); i += 2) {
    auto pair = HexToBytes(reply.substr(i, 2));
    if (!pair) break;
    message.push_back((*pair)[0]);
  }
  return message;
}

std::string TcpFrame(uint16_t transactionId, std::span<const uint8_t> message) {
  std::vector<uint8_t> header;
  PutWord(header, transactionId);
  PutWord(header, 0);
  PutWord(header, static_cast<uint16_t>(message.size()));
  std::string frame(header.begin(), header.end());
  frame.append(message.begin(), message.end());
  return frame;
}

std::optional<std::vector<uint8_t>> TcpReplyMessage(std::string_view frame) {
  constexpr size_t kUnitAt = 6;
  if (frame.size() <= kUnitAt) return std::vector<uint8_t>();
  return std::vector<uint8_t>(frame.begin() + kUnitAt, frame.end());
}

bool TcpReplyMatches(std::string_view frame, uint16_t transactionId, uint8_t unit,
                     uint8_t function) {
  if (frame.size() < 8) return false;
  const uint8_t code = ByteAt(frame, 7);
  return WordAt(frame, 0) == transactionId && WordAt(frame, 2) == 0 && ByteAt(frame, 6) == unit &&
         (code == function || code == (function | kExceptionFlag));
}

std::optional<std::span<const uint8_t>> VerifiedMessage(Framing framing,
                                                        std::span<const uint8_t> message) {
  switch (framing) {
    case Framing::kTcp:
      return message;
    case Framing::kRtu: {
      if (message.size() < 3) return std::nullopt;
      std::span<const uint8_t> body = message.first(message.size() - 2);
      const uint16_t crc = Crc16(std::vector<uint8_t>(body.begin(), body.end()));
      if (message[body.size()] != (crc & 0xFF) || message[body.size() + 1] != (crc >> 8))
        return std::nullopt;
      return body;
    }
    case Framing::kAscii:
      break;
  }
  if (message.size() < 2) return std::nullopt;
  std::span<const uint8_t> body = message.first(message.size() - 1);
  if (Lrc(std::vector<uint8_t>(body.begin(), body.end())) != message.back()) return std::nullopt;
  return body;
}

ParsedReply ParseReply(std::span<const uint8_t> message, int32_t uid, ModbusFunction function,
                       int count) {
  ParsedReply reply;
  // Positions: 0 slave address, 1 function code, 2 byte count or exception
  // code, 3.. data.
  if (message.size() < 2 || message[0] != uid) return reply;
  const uint8_t code = message[1];
  if (code == (function | kExceptionFlag)) {
    if (message.size() < 3) return reply;
    reply.kind = ParsedReply::kException;
    reply.exceptionCode = message[2];
    return reply;
  }
  if (code != function) {
    reply.kind = ParsedReply::kUnrelated;
    return reply;
  }
  if (IsWriteFunction(function)) {
    reply.kind = ParsedReply::kAcknowledged;
    return reply;
  }
  if (message.size() < 3) return reply;
  const size_t byteCount = message[2];
  std::span<const uint8_t> data = message.subspan(3);
  const bool bits = IsBitFunction(function);
  // A reply of other cells than those asked for is no answer to the request.
  if (count < 1 || byteCount != static_cast<size_t>(bits ? (count + 7) / 8 : 2 * count))
    return reply;
  if (bits) {
    if (data.size() < byteCount) return reply;
    for (size_t k = 0; k < byteCount; ++k)
      for (int j = 0; j < 8; ++j) reply.values.push_back((data[k] >> j) & 1);
  } else {
    const size_t words = byteCount / 2;
    if (data.size() < 2 * words) return reply;
    for (size_t k = 0; k < words; ++k)
      reply.values.push_back(static_cast<uint16_t>(data[2 * k] << 8 | data[2 * k + 1]));
  }
  reply.kind = ParsedReply::kValues;
  return reply;
}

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
