// Request checks and answers of the internal slave. Every framing is read
// through one view of "logical bytes": RTU byte k is frame[k]; ASCII byte k is
// the hexadecimal pair at characters 1+2k and 2+2k (0-based, after the ":");
// TCP byte k is frame[6+k] (the unit id first). A frame of n RTU bytes
// (checksum included) corresponds to 2n+1 ASCII characters (":" and the LRC
// and CR LF) and to n+4 TCP bytes (a 6-byte header, no checksum), so one set
// of length limits fits all three.
#include "modbus/slave_frames.h"

#include <algorithm>

#include "modbus/checksum.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

constexpr int kMaxQuantity = 125;
constexpr size_t kHeaderBytes = 8;   // address, function, start, quantity, checksum
constexpr size_t kDataOffset = 7;    // byte count at 6, data from 7 on
constexpr size_t kChecksumBytes = 2;
constexpr size_t kTcpHeader = 6;  // transaction id, protocol id, length

class FrameView {
 public:
  FrameView(Framing framing, std::string_view frame) : framing_(framing), frame_(frame) {}

  // True when the frame is long enough for n logical bytes (the limits count
  // a two-byte checksum, which a TCP frame does not carry).
  bool Holds(size_t n) const {
    switch (framing_) {
      case Framing::kRtu:
        return frame_.size() >= n;
      case Framing::kTcp:
        return frame_.size() + kChecksumBytes >= n + kTcpHeader;
      case Framing::kAscii:
        break;
    }
    return frame_.size() >= 2 * n + 1;
  }

  // Logical byte k; nothing when it lies past the frame or is not hexadecimal.
  std::optional<uint8_t> Byte(size_t k) const {
    if (framing_ != Framing::kAscii) {
      const size_t at = framing_ == Framing::kTcp ? kTcpHeader + k : k;
      if (at >= frame_.size()) return std::nullopt;
      return static_cast<uint8_t>(frame_[at]);
    }
    size_t at = 1 + 2 * k;
    if (at + 2 > frame_.size()) return std::nullopt;
    auto bytes = HexToBytes(frame_.substr(at, 2));
    if (!bytes) return std::nullopt;
    return (*bytes)[0];
  }

  // Logical bytes from..from+n-1, or nothing when one of them is missing.
  std::optional<std::vector<uint8_t>> Bytes(size_t from, size_t n) const {
    std::vector<uint8_t> out;
    out.reserve(n);
    for (size_t k = from; k < from + n; ++k) {
      auto b = Byte(k);
      if (!b) return std::nullopt;
      out.push_back(*b);
    }
    return out;
  }

  bool StartsWithColon() const { return !frame_.empty() && frame_[0] == ':'; }

 private:
  Framing framing_;
  std::string_view frame_;
};

bool IsKnownFunction(uint8_t function) {
  return (function >= 1 && function <= 4) || function == 15 || function == 16;
}

bool IsWrite(uint8_t function) { return function == 15 || function == 16; }

bool QuantityInRange(const SlaveRequest& r) { return r.quantity >= 1 && r.quantity <= kMaxQuantity; }

bool RangeInBuffer(const SlaveRequest& r) {
  return RegisterBuffer::ValidAddress(r.start) && QuantityInRange(r) &&
         r.start + r.quantity - 1 <= kLastAddress;
}

// Data bytes a write of this quantity carries.
size_t DataBytes(const SlaveRequest& r) {
  return r.function == 15 ? (r.quantity + 7u) / 8u : 2u * r.quantity;
}

void PushWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame) {
  FrameView view(framing, frame);
  if (!view.Holds(kHeaderBytes)) return std::nullopt;
  auto header = view.Bytes(0, 6);
  if (!header) return std::nullopt;  // ASCII header that is not hexadecimal

  const std::vector<uint8_t>& h = *header;
  SlaveRequest r;
  r.slaveAddress = h[0];
  r.function = h[1];
  r.start = static_cast<uint16_t>(h[2] << 8 | h[3]);
  r.quantity = static_cast<uint16_t>(h[4] << 8 | h[5]);

  uint8_t code = kNoException;
  if (framing == Framing::kAscii && !view.StartsWithColon()) code = kSlaveDeviceFailure;
  if (!RegisterBuffer::ValidAddress(r.start)) code = kIllegalDataAddress;
  if (!QuantityInRange(r)) code = kIllegalDataValue;
  if (RegisterBuffer::ValidAddress(r.start) && QuantityInRange(r) && !RangeInBuffer(r))
    code = kIllegalDataAddress;
  if (r.function == 15 && !view.Holds(10)) code = kSlaveDeviceFailure;
  if (r.function == 16 && !view.Holds(11)) code = kSlaveDeviceFailure;
  if (IsWrite(r.function) && QuantityInRange(r)) {
    size_t n = DataBytes(r);
    auto data = view.Holds(kDataOffset + n + kChecksumBytes) ? view.Bytes(kDataOffset, n)
                                                              : std::nullopt;
    if (data) {
      r.data = std::move(*data);
      r.dataComplete = true;
    } else {
      code = kSlaveDeviceFailure;
    }
  }
  // A TCP unit id is no slave address: 0 and 248..255 are requests too.
  if (framing != Framing::kTcp && (r.slaveAddress < 1 || r.slaveAddress > 247))
    code = kSlaveDeviceFailure;
  if (!IsKnownFunction(r.function)) code = kIllegalFunction;
  r.exceptionCode = code;
  return r;
}

bool ShouldForward(const SlaveRequest& r) {
  if (!IsKnownFunction(r.function) || !RangeInBuffer(r)) return false;
  return !IsWrite(r.function) || r.dataComplete;
}

void StoreWrite(const SlaveRequest& r, RegisterBuffer& buffer) {
  if (!IsWrite(r.function) || !r.dataComplete || !RangeInBuffer(r)) return;
  if (r.function == 15) {
    for (size_t k = 0; k < r.data.size(); ++k) {
      for (int j = 0; j < 8; ++j) {
        size_t cell = r.start + 8 * k + static_cast<size_t>(j);
        if (cell > static_cast<size_t>(kLastAddress)) return;
        buffer.coil[cell] = (r.data[k] >> j) & 1;
      }
    }
    return;
  }
  for (size_t k = 0; k < r.quantity; ++k)
    buffer.hreg[r.start + k] = static_cast<uint16_t>(r.data[2 * k] << 8 | r.data[2 * k + 1]);
}

std::vector<uint8_t> AnswerPdu(const SlaveRequest& r, const RegisterBuffer& buffer) {
  std::vector<uint8_t> pdu{r.function};
  if (r.exceptionCode != kNoException || !IsKnownFunction(r.function) || !RangeInBuffer(r)) {
    // An answer for a request that failed no check cannot get here; the
    // guards keep the cell reads inside the buffer whatever the caller did.
    pdu[0] = static_cast<uint8_t>(r.function | kExceptionFlag);
    pdu.push_back(r.exceptionCode != kNoException ? r.exceptionCode
                                                  : static_cast<uint8_t>(kSlaveDeviceFailure));
    return pdu;
  }
  switch (r.function) {
    case 1:
    case 2: {
      const auto& cells = r.function == 1 ? buffer.coil : buffer.dinp;
      size_t n = (r.quantity + 7u) / 8u;
      pdu.push_back(static_cast<uint8_t>(n));
      for (size_t k = 0; k < n; ++k) {
        uint8_t packed = 0;
        for (int j = 0; j < 8; ++j) {
          size_t i = 8 * k + static_cast<size_t>(j);
          if (i < r.quantity && cells[r.start + i]) packed |= static_cast<uint8_t>(1 << j);
        }
        pdu.push_back(packed);
      }
      break;
    }
    case 3:
    case 4: {
      const auto& cells = r.function == 3 ? buffer.hreg : buffer.ireg;
      pdu.push_back(static_cast<uint8_t>(2 * r.quantity));
      for (size_t k = 0; k < r.quantity; ++k) PushWord(pdu, cells[r.start + k]);
      break;
    }
    default:  // 15, 16
      PushWord(pdu, r.start);
      PushWord(pdu, r.quantity);
      break;
  }
  return pdu;
}

std::string FrameAnswer(Framing framing, uint8_t slaveAddress, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> message(pdu.size() + 1);
  message[0] = slaveAddress;
  std::copy(pdu.begin(), pdu.end(), message.begin() + 1);
  if (framing == Framing::kRtu) {
    uint16_t crc = Crc16(message);
    std::string out(message.begin(), message.end());
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>(crc >> 8);
    return out;
  }
  std::string out = ":";
  for (uint8_t b : message) out += HexByte(b);
  out += HexByte(Lrc(message));
  out += "\r\n";
  return out;
}

std::string HexEcho(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    out += HexByte(static_cast<uint8_t>(c));
    out += ' ';
  }
  return out;
}

}  // namespace quorvant
