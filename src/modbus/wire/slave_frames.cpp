// Request checks and answers of the internal slave. Every framing is read
// through its codec's view of "logical bytes", so one set of length limits
// fits all three.
#include "modbus/wire/slave_frames.h"

#include <algorithm>

#include "modbus/wire/checksum.h"
#include "shell/version.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

constexpr int kMaxQuantity = 125;
constexpr size_t kHeaderBytes = 8;   // address, function, start, quantity, checksum
constexpr size_t kDataOffset = 7;    // byte count at 6, data from 7 on
constexpr size_t kChecksumBytes = 2;
// Shortest frames, checksum included, of the functions without a start and
// quantity: unit and function; unit, function, MEI type, code, object id.
constexpr size_t kReportServerIdBytes = 4;
constexpr size_t kDeviceIdRequestBytes = 7;
// Function 8 returns its data in a PDU of at most 253 bytes.
constexpr size_t kMaxQueryData = 250;
constexpr uint8_t kRunning = 0xFF;
constexpr uint8_t kConformity = 0x82;  // regular identification, stream and individual access
constexpr size_t kMaxPdu = 253;

// A frame in the logical bytes of its codec (codec.h): one set of length
// limits and positions fits every framing.
class FrameView {
 public:
  FrameView(const Codec& codec, std::string_view frame) : codec_(codec), frame_(frame) {}

  // True when the frame is long enough for n logical bytes (the limits count
  // a two-byte checksum, which a TCP frame does not carry).
  bool Holds(size_t n) const { return codec_.logicalBytes(frame_) >= n; }

  // Logical byte k; nothing when it lies past the frame or is not hexadecimal.
  std::optional<uint8_t> Byte(size_t k) const { return codec_.byteAt(frame_, k); }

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

  // Logical bytes before the checksum.
  size_t MessageBytes() const {
    const size_t all = codec_.logicalBytes(frame_);
    return all >= kChecksumBytes ? all - kChecksumBytes : 0;
  }

 private:
  const Codec& codec_;
  std::string_view frame_;
};

// Functions on cells: the reads, the writes.
bool UsesCells(uint8_t function) {
  return (function >= 1 && function <= 6) || function == 15 || function == 16;
}

bool IsKnownFunction(uint8_t function) {
  return UsesCells(function) || function == kDiagnostics || function == kReportServerId ||
         function == kEncapsulatedInterface;
}

bool IsWrite(uint8_t function) { return IsWriteFunction(static_cast<ModbusFunction>(function)); }

// The objects of read device identification, by id.
struct IdObject {
  uint8_t id;
  std::string value;
};

std::vector<IdObject> IdentityObjects(const SlaveIdentity& identity) {
  return {{0, "Quorvant"},
          {1, "QUORV"},
          {2, std::string(kProgramVersion)},
          {4, "Quorvant"},
          {6, identity.applicationName}};
}

bool HasObject(uint8_t id) { return id <= 2 || id == 4 || id == 6; }

bool QuantityInRange(const SlaveRequest& r) { return r.quantity >= 1 && r.quantity <= kMaxQuantity; }

bool RangeInBuffer(const SlaveRequest& r) {
  return RegisterBuffer::ValidAddress(r.start) && QuantityInRange(r) &&
         r.start + r.quantity - 1 <= kLastAddress;
}

// Data bytes a write of this quantity carries.
size_t DataBytes(const SlaveRequest& r) {
  return r.function == 15 ? (r.quantity + 7u) / 8u : 2u * r.quantity;
}

// Functions 1-4, 15, 16 and unknown ones: start, quantity and write data.
uint8_t CheckCellRange(const FrameView& view, SlaveRequest& r, uint8_t code) {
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
  return code;
}

// Functions 5 and 6: the address and the word to write.
uint8_t CheckSingleWrite(SlaveRequest& r, uint8_t code) {
  r.value = r.quantity;
  r.quantity = 1;
  r.dataComplete = r.function == kWriteSingleRegister || r.value == kCoilOn || r.value == kCoilOff;
  if (!RegisterBuffer::ValidAddress(r.start)) code = kIllegalDataAddress;
  if (!r.dataComplete) code = kIllegalDataValue;
  return code;
}

// Function 8: the sub-function and the data after it.
uint8_t CheckDiagnostics(const FrameView& view, SlaveRequest& r, uint8_t code) {
  const size_t n = view.MessageBytes() - 4;
  if (auto data = view.Bytes(4, n)) {
    r.data = std::move(*data);
  } else {
    code = kSlaveDeviceFailure;
  }
  if (n > kMaxQueryData) code = kIllegalDataValue;
  if (r.start != kReturnQueryData) code = kIllegalFunction;
  return code;
}

// Function 43: the MEI type, the read device id code and the object id.
uint8_t CheckDeviceId(const std::vector<uint8_t>& h, SlaveRequest& r, uint8_t code) {
  r.meiType = h[2];
  r.readCode = h[3];
  r.objectId = h[4];
  if (r.readCode < 1 || r.readCode > 4) code = kIllegalDataValue;
  if (r.readCode == 4 && !HasObject(r.objectId)) code = kIllegalDataAddress;
  if (r.meiType != kReadDeviceIdentification) code = kIllegalFunction;
  return code;
}

}  // namespace

std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame,
                                         ChecksumPolicy checksum) {
  const Codec& codec = CodecOf(framing);
  if (checksum == ChecksumPolicy::kRequire && !ChecksumRight(codec, frame)) return std::nullopt;
  FrameView view(codec, frame);
  const std::optional<uint8_t> function = view.Byte(1);
  size_t shortest = kHeaderBytes;
  if (function == kReportServerId) shortest = kReportServerIdBytes;
  if (function == kEncapsulatedInterface) shortest = kDeviceIdRequestBytes;
  if (!view.Holds(shortest)) return std::nullopt;
  auto header = view.Bytes(0, shortest - kChecksumBytes);
  if (!header) return std::nullopt;  // ASCII header that is not hexadecimal

  const std::vector<uint8_t>& h = *header;
  SlaveRequest r;
  r.slaveAddress = h[0];
  r.function = h[1];
  if (shortest == kHeaderBytes) {
    r.start = static_cast<uint16_t>(h[2] << 8 | h[3]);
    r.quantity = static_cast<uint16_t>(h[4] << 8 | h[5]);
  }

  uint8_t code = kNoException;
  if (!codec.startMarked(frame)) code = kSlaveDeviceFailure;
  switch (r.function) {
    case kReportServerId:
      break;
    case kEncapsulatedInterface:
      code = CheckDeviceId(h, r, code);
      break;
    case kDiagnostics:
      code = CheckDiagnostics(view, r, code);
      break;
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      code = CheckSingleWrite(r, code);
      break;
    default:
      code = CheckCellRange(view, r, code);
      break;
  }
  // A TCP unit id is no slave address: 0 and 248..255 are requests too.
  if (codec.unitIsSlaveAddress && (r.slaveAddress < 1 || r.slaveAddress > 247))
    code = kSlaveDeviceFailure;
  if (!IsKnownFunction(r.function)) code = kIllegalFunction;
  r.exceptionCode = code;
  return r;
}

bool ShouldForward(const SlaveRequest& r) {
  if (!UsesCells(r.function) || !RangeInBuffer(r)) return false;
  return !IsWrite(r.function) || r.dataComplete;
}

void StoreWrite(const SlaveRequest& r, RegisterBuffer& buffer) {
  if (!IsWrite(r.function) || !r.dataComplete || !RangeInBuffer(r)) return;
  if (r.function == kWriteSingleCoil) {
    buffer.coil[r.start] = r.value == kCoilOn;
    return;
  }
  if (r.function == kWriteSingleRegister) {
    buffer.hreg[r.start] = r.value;
    return;
  }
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

namespace {

// Read device identification: the objects of the code's category from the
// requested one on, as many as the PDU holds; "more follows" and the next
// object id when they do not all fit.
void AppendDeviceId(const SlaveRequest& r, const SlaveIdentity& identity,
                    std::vector<uint8_t>& pdu) {
  std::vector<IdObject> objects;
  for (IdObject& o : IdentityObjects(identity)) {
    const bool inCategory = r.readCode == 4 ? o.id == r.objectId : r.readCode != 1 || o.id <= 2;
    if (inCategory) objects.push_back(std::move(o));
  }
  auto from = std::find_if(objects.begin(), objects.end(),
                           [&](const IdObject& o) { return o.id == r.objectId; });
  if (from == objects.end()) from = objects.begin();
  pdu.insert(pdu.end(), {kReadDeviceIdentification, r.readCode, kConformity, 0, 0, 0});
  const size_t moreAt = pdu.size() - 3;
  for (auto o = from; o != objects.end(); ++o) {
    const size_t length = std::min<size_t>(o->value.size(), kMaxPdu - 9);
    if (pdu.size() + 2 + length > kMaxPdu) {
      pdu[moreAt] = 0xFF;
      pdu[moreAt + 1] = o->id;
      break;
    }
    pdu.push_back(o->id);
    pdu.push_back(static_cast<uint8_t>(length));
    pdu.insert(pdu.end(), o->value.begin(), o->value.begin() + static_cast<long>(length));
    ++pdu[moreAt + 2];
  }
}

// Report server id: byte count, server id, run indicator, the program's name
// and version.
void AppendServerId(const SlaveIdentity& identity, std::vector<uint8_t>& pdu) {
  const std::string text = "Quorvant " + std::string(kProgramVersion);
  pdu.push_back(static_cast<uint8_t>(2 + text.size()));
  pdu.push_back(identity.serverId);
  pdu.push_back(kRunning);
  pdu.insert(pdu.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> AnswerPdu(const SlaveRequest& r, const RegisterBuffer& buffer,
                               const SlaveIdentity& identity) {
  std::vector<uint8_t> pdu{r.function};
  if (r.exceptionCode != kNoException || !IsKnownFunction(r.function) ||
      (UsesCells(r.function) && !RangeInBuffer(r))) {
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
      pdu.push_back(static_cast<uint8_t>((r.quantity + 7u) / 8u));
      PackBits(pdu, r.quantity, [&](size_t i) { return cells[r.start + i] != 0; });
      break;
    }
    case 3:
    case 4: {
      const auto& cells = r.function == 3 ? buffer.hreg : buffer.ireg;
      pdu.push_back(static_cast<uint8_t>(2 * r.quantity));
      for (size_t k = 0; k < r.quantity; ++k) PutWord(pdu, cells[r.start + k]);
      break;
    }
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      PutWord(pdu, r.start);
      PutWord(pdu, r.value);
      break;
    case kDiagnostics:
      PutWord(pdu, r.start);
      pdu.insert(pdu.end(), r.data.begin(), r.data.end());
      break;
    case kReportServerId:
      AppendServerId(identity, pdu);
      break;
    case kEncapsulatedInterface:
      AppendDeviceId(r, identity, pdu);
      break;
    default:  // 15, 16
      PutWord(pdu, r.start);
      PutWord(pdu, r.quantity);
      break;
  }
  return pdu;
}

std::string FrameAnswer(Framing framing, uint8_t slaveAddress, const std::vector<uint8_t>& pdu) {
  std::vector<uint8_t> message{slaveAddress};
  message.insert(message.end(), pdu.begin(), pdu.end());
  return CodecOf(framing).frame(message, 0);
}

}  // namespace quorvant
