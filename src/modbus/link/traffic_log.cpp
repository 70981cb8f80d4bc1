// The traffic log and the mblog command.
#include "modbus/link/traffic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "modbus/wire/checksum.h"
#include "modbus/wire/frame_length.h"
#include "shell/clock.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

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

std::string Hex4(unsigned v) { return HexByte(v >> 8) + HexByte(v & 0xFF); }

// The fields of a request or an answer, from the unit id on.
std::string DescribeMessage(std::string_view m, FrameRole role) {
  if (m.size() < 2) return "too short";
  const uint8_t function = ByteAt(m, 1);
  std::string out = "unit " + std::to_string(ByteAt(m, 0)) + ", ";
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
      if (request) return fields({"address", "count"});
      if (m.size() < 3) return out + ", too short";
      return out + ", " + std::to_string(ByteAt(m, 2)) + " bytes";
    case 5: case 6:
      fields({"address"});
      return m.size() >= 6 ? out + ", value " + Hex4(WordAt(m, 4)) : out;
    case 15: case 16:
      return fields({"address", "count"});
    case 8:
      return fields({"sub-function"});
    default:
      return out;
  }
}

}  // namespace

std::string DescribeFrame(Framing framing, FrameRole role, std::string_view b) {
  if (role == FrameRole::kRaw) return {};
  switch (framing) {
    case Framing::kRtu: {
      if (b.size() < 4) return "too short";
      std::string_view body = b.substr(0, b.size() - 2);
      const unsigned got = ByteAt(b, b.size() - 2) | ByteAt(b, b.size() - 1) << 8;
      const unsigned want = Crc16(body);
      std::string check = got == want ? "CRC ok" : "CRC BAD (" + Hex4(want) + " expected)";
      return DescribeMessage(body, role) + ", " + check;
    }
    case Framing::kAscii: {
      if (b.empty() || b[0] != ':') return "no ':'";
      size_t end = b.find("\r\n");
      std::string_view hex = b.substr(1, end == std::string_view::npos ? std::string_view::npos
                                                                       : end - 1);
      auto bytes = HexToBytes(hex);
      if (!bytes || bytes->size() < 2) return "not hexadecimal";
      std::vector<uint8_t> body(bytes->begin(), bytes->end() - 1);
      std::string message(body.begin(), body.end());
      std::string check = Lrc(body) == bytes->back()
                              ? "LRC ok"
                              : "LRC BAD (" + HexByte(Lrc(body)) + " expected)";
      if (end == std::string_view::npos) check += ", no CR LF";
      return DescribeMessage(message, role) + ", " + check;
    }
    case Framing::kTcp: {
      if (b.size() < 8) return "too short";
      std::string out = "transaction " + std::to_string(WordAt(b, 0));
      if (WordAt(b, 2) != 0) out += ", protocol " + std::to_string(WordAt(b, 2));
      if (WordAt(b, 4) != b.size() - 6)
        out += ", length " + std::to_string(WordAt(b, 4)) + " BAD";
      return out + ", " + DescribeMessage(b.substr(6), role);
    }
  }
  return {};
}

std::string TrafficLine(std::string_view timestamp, Traffic direction, std::string_view where,
                        Framing framing, FrameRole role, std::string_view bytes) {
  std::string line(timestamp);
  line += direction == Traffic::kSent ? " TX " : " RX ";
  line += where;
  for (char c : bytes) {
    line += ' ';
    line += HexByte(static_cast<uint8_t>(c));
  }
  std::string said = DescribeFrame(framing, role, bytes);
  if (!said.empty()) line += " | " + said;
  return line;
}

std::string TrafficTimestamp() {
  SystemClock clock;
  return IsoLocalTime(clock.Now(), 6);
}

bool TrafficLog::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  Close();
  fd_ = fd;
  path_ = path;
  return true;
}

void TrafficLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void TrafficLog::Record(Traffic direction, std::string_view where, Framing framing,
                        FrameRole role, std::string_view bytes) {
  if (fd_ < 0) return;
  std::string line = TrafficLine(timestamp(), direction, where, framing, role, bytes) + "\r\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the line, not the exchange
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace quorvant
