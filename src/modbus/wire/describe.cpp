// What the fields of a Modbus message say, for the traffic log.
#include "modbus/wire/describe.h"

#include <initializer_list>

#include "modbus/wire/frame_length.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

// Expects the code with the exception bit already cleared, as DescribeMessage does with & 0x7F;
// 0x83 itself would fall to the default. A code without a case reads "function", and the number
// appended by the caller still tells it apart: 99 gives "function (99)".
const char* FunctionName(uint8_t function) {
  switch (function) {
    case 1: return "read coils";
    case 2: return "read discrete inputs";
    case 3: return "read holding registers";
    case 4: return "read input registers";
    case 5: return "write single coil";
    case 6: return "write single register";
    case 7: return "read exception status";
    case 8: return "diagnostics";
    case 15: return "write multiple coils";
    case 16: return "write multiple registers";
    case 17: return "report server id";
    case 23: return "read/write multiple registers";
    case 43: return "encapsulated interface";
    default: return "function";
  }
}

// A code without a case, such as 7, reads "exception"; the number written before it keeps the code
// in the log.
const char* ExceptionName(uint8_t code) {
  switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "slave device failure";
    case 5: return "acknowledge";
    case 6: return "slave device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target failed to respond";
    default: return "exception";
  }
}

}  // namespace

std::string Hex4(unsigned v) { return HexByte(v >> 8) + HexByte(v & 0xFF); }

std::string DescribeMessage(std::string_view m, FrameRole role) {
  // Unit and function are read below without a further check, so two bytes are the least that can
  // be described.
  if (m.size() < 2) return "too short";
  const uint8_t function = ByteAt(m, 1);
  std::string out = "unit " + std::to_string(ByteAt(m, 0)) + ", ";
  // The high bit marks an exception whatever the role says, so it is tested before the fields are
  // told apart by request and reply.
  if (function & 0x80) {
    out += FunctionName(function & 0x7F);
    out += " (" + std::to_string(function & 0x7F) + ") exception";
    if (m.size() < 3) return out + ", too short";
    return out + " " + std::to_string(ByteAt(m, 2)) + " " + ExceptionName(ByteAt(m, 2));
  }
  out += FunctionName(function);
  out += " (" + std::to_string(function) + ")";
  // The 16-bit fields from byte 2 on, up to the first one the frame lacks.
  auto fields = [&](std::initializer_list<const char*> names) {
    // Each name takes one word and is appended to the captured `out` itself; only the "too short"
    // ending goes into the returned copy alone.
    size_t at = 2;
    for (const char* name : names) {
      if (m.size() < at + 2) return out + ", too short";
      out += std::string(", ") + name + " " + std::to_string(WordAt(m, at));
      at += 2;
    }
    return out;
  };
  const bool request = role == FrameRole::kRequest;
  switch (function) {
    case 1: case 2: case 3: case 4:
      // The message 07 03 00 01 00 02 gives "unit 7, read holding registers (3), address 1, count
      // 2"; in a reply, byte 2 is a byte count instead.
      if (request) return fields({"address", "count"});
      if (m.size() < 3) return out + ", too short";
      return out + ", " + std::to_string(ByteAt(m, 2)) + " bytes";
    case 5: case 6:
      fields({"address"});
      // The value is written in hex, unlike the decimal fields: switching a coil on reads FF00.
      return m.size() >= 6 ? out + ", value " + Hex4(WordAt(m, 4)) : out;
    case 15: case 16:
      // Request and reply both start with these two words, so the role does not matter; the data
      // of a request is left out.
      return fields({"address", "count"});
    case 8:
      return fields({"sub-function"});
    default:
      return out;
  }
}

}  // namespace quorvant
