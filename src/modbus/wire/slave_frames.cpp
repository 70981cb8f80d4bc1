// Request checks and answers of the internal slave. Every framing is read
// through its codec's view of "logical bytes", so one set of length limits
// fits all three.
#include "modbus/wire/slave_frames.h"

#include <algorithm>
#include <array>
#include <span>

#include "shell/version.h"
#include "values/checksum.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

constexpr size_t kHeaderBytes = 8;   // address, function, start, quantity, checksum
constexpr size_t kDataOffset = 7;    // byte count at 6, data from 7 on
constexpr size_t kChecksumBytes = 2;
// The longest protocol data unit: function code and 252 bytes.
constexpr size_t kLongestPdu = 253;
// Shortest frames, checksum included, of the functions without a start and
// quantity: unit and function; unit, function, MEI type, code, object id.
constexpr size_t kReportServerIdBytes = 4;
constexpr size_t kDeviceIdRequestBytes = 7;
// Function 22: unit, function, address, AND mask, OR mask, checksum.
constexpr size_t kMaskWriteBytes = 10;
// Function 23: unit, function, read start and quantity, write start and
// quantity, byte count at 10, data from 11 on.
constexpr size_t kReadWriteCountAt = 10;
constexpr size_t kReadWriteHeaderBytes = kReadWriteCountAt + 1 + kChecksumBytes;
// The longest of the headers above, checksum left out.
constexpr size_t kLongestHeader = kReadWriteHeaderBytes - kChecksumBytes;
static_assert(kLongestHeader >= kHeaderBytes - kChecksumBytes &&
              kLongestHeader >= kMaskWriteBytes - kChecksumBytes &&
              kLongestHeader >= kDeviceIdRequestBytes - kChecksumBytes);
// A function this slave does not serve is refused from unit and function on.
constexpr size_t kShortestFrame = 4;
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
    std::vector<uint8_t> out(n);
    if (!Fill(from, out)) return std::nullopt;
    return out;
  }

  // Logical bytes from on into all of `out`; false when one of them is missing.
  bool Fill(size_t from, std::span<uint8_t> out) const {
    for (size_t k = 0; k < out.size(); ++k) {
      auto b = Byte(from + k);
      if (!b) return false;
      out[k] = *b;
    }
    return true;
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
  return (function >= 1 && function <= 6) || function == 15 || function == 16 ||
         function == kMaskWriteRegister || function == kReadWriteRegisters;
}

bool IsKnownFunction(uint8_t function) {
  return UsesCells(function) || function == kDiagnostics || function == kReportServerId ||
         function == kEncapsulatedInterface;
}

// The functions whose data the slave stores.
bool StoresData(uint8_t function) {
  return IsWriteFunction(static_cast<ModbusFunction>(function)) ||
         function == kReadWriteRegisters;
}

// Functions 15, 16 and 23: a count of data bytes, then the data.
bool CarriesData(uint8_t function) {
  return function == kWriteCoils || function == kWriteHoldingRegisters ||
         function == kReadWriteRegisters;
}

// The most cells of one request by function (the read part for 23).
int MaxQuantity(uint8_t function) {
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      return kMaxReadBits;
    case kWriteCoils:
      return kMaxWriteCoils;
    case kWriteHoldingRegisters:
      return kMaxWriteRegisters;
    default:
      return kMaxReadRegisters;
  }
}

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

bool InRange(int quantity, int most) { return quantity >= 1 && quantity <= most; }

// Cells start..start+quantity-1 lie inside the buffer.
bool CellsInBuffer(int start, int quantity) {
  return RegisterBuffer::ValidAddress(start) && quantity >= 1 &&
         start + quantity - 1 <= kLastAddress;
}

bool RangeInBuffer(const SlaveRequest& r) {
  if (!InRange(r.quantity, MaxQuantity(r.function)) || !CellsInBuffer(r.start, r.quantity))
    return false;
  return r.function != kReadWriteRegisters ||
         (InRange(r.writeQuantity, kMaxReadWriteWrites) &&
          CellsInBuffer(r.writeStart, r.writeQuantity));
}

// The address and quantity checks of one range: 2 for a start outside the
// buffer, then 3 for a quantity outside 1..most, then 2 for a range that
// reaches past the last cell, each later one overwriting an earlier one.
uint8_t CheckRange(uint16_t start, uint16_t quantity, int most, uint8_t code) {
  if (!RegisterBuffer::ValidAddress(start)) code = kIllegalDataAddress;
  if (!InRange(quantity, most)) return kIllegalDataValue;
  if (RegisterBuffer::ValidAddress(start) && !CellsInBuffer(start, quantity))
    code = kIllegalDataAddress;
  return code;
}

// Data bytes a write of this quantity carries.
size_t DataBytes(uint8_t function, uint16_t quantity) {
  return function == kWriteCoils ? (quantity + 7u) / 8u : 2u * quantity;
}

// The byte count and data of 15, 16 and 23 from logical byte `countAt` on:
// a frame without all the data its quantity needs gives 4; a byte count
// other than the one the quantity takes gives 3.
uint8_t CheckData(const FrameView& view, SlaveRequest& r, size_t countAt, uint16_t quantity,
                  uint8_t code) {
  const size_t n = DataBytes(r.function, quantity);
  auto data = view.Holds(countAt + 1 + n + kChecksumBytes) ? view.Bytes(countAt + 1, n)
                                                           : std::nullopt;
  if (data) {
    r.data = std::move(*data);
    r.dataComplete = true;
  } else {
    code = kSlaveDeviceFailure;
  }
  if (view.Byte(countAt) != n) {
    r.dataComplete = false;
    code = kIllegalDataValue;
  }
  return code;
}

// Functions 1-4, 15 and 16: start, quantity and write data.
uint8_t CheckCellRange(const FrameView& view, SlaveRequest& r, uint8_t code) {
  code = CheckRange(r.start, r.quantity, MaxQuantity(r.function), code);
  if (r.function == kWriteCoils && !view.Holds(10)) code = kSlaveDeviceFailure;
  if (r.function == kWriteHoldingRegisters && !view.Holds(11)) code = kSlaveDeviceFailure;
  if (CarriesData(r.function) && InRange(r.quantity, MaxQuantity(r.function)))
    code = CheckData(view, r, kDataOffset - 1, r.quantity, code);
  return code;
}

// Function 23: the read range and the write range, the write data. A
// quantity outside its bounds in either range overrides an address of the
// other, as it does within one range.
uint8_t CheckReadWrite(const FrameView& view, std::span<const uint8_t> h, SlaveRequest& r,
                       uint8_t code) {
  r.writeStart = static_cast<uint16_t>(h[6] << 8 | h[7]);
  r.writeQuantity = static_cast<uint16_t>(h[8] << 8 | h[9]);
  const uint8_t read = CheckRange(r.start, r.quantity, kMaxReadRegisters, kNoException);
  const uint8_t write =
      CheckRange(r.writeStart, r.writeQuantity, kMaxReadWriteWrites, kNoException);
  if (read == kIllegalDataAddress || write == kIllegalDataAddress) code = kIllegalDataAddress;
  if (read == kIllegalDataValue || write == kIllegalDataValue) code = kIllegalDataValue;
  if (InRange(r.writeQuantity, kMaxReadWriteWrites))
    code = CheckData(view, r, kReadWriteCountAt, r.writeQuantity, code);
  return code;
}

// Functions 5, 6 and 22: the address and the word (22: the masks) to write.
uint8_t CheckSingleWrite(SlaveRequest& r, std::span<const uint8_t> h, uint8_t code) {
  r.value = r.quantity;
  r.quantity = 1;
  if (r.function == kMaskWriteRegister) r.orMask = static_cast<uint16_t>(h[6] << 8 | h[7]);
  r.dataComplete = r.function != kWriteSingleCoil || r.value == kCoilOn || r.value == kCoilOff;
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
uint8_t CheckDeviceId(std::span<const uint8_t> h, SlaveRequest& r, uint8_t code) {
  r.meiType = h[2];
  r.readCode = h[3];
  r.objectId = h[4];
  if (r.readCode < 1 || r.readCode > 4) code = kIllegalDataValue;
  if (r.readCode == 4 && !HasObject(r.objectId)) code = kIllegalDataAddress;
  if (r.meiType != kReadDeviceIdentification) code = kIllegalFunction;
  return code;
}

// The shortest frame of a function, checksum included, as far as its
// fields are read here.
size_t ShortestFrame(std::optional<uint8_t> function) {
  if (!function || !IsKnownFunction(*function)) return kShortestFrame;
  switch (*function) {
    case kReportServerId:
      return kReportServerIdBytes;
    case kEncapsulatedInterface:
      return kDeviceIdRequestBytes;
    case kMaskWriteRegister:
      return kMaskWriteBytes;
    case kReadWriteRegisters:
      return kReadWriteHeaderBytes;
    default:
      return kHeaderBytes;
  }
}

}  // namespace

bool RequestChecksumOk(Framing framing, std::string_view frame) {
  const Codec& codec = CodecOf(framing);
  if (codec.framing == Framing::kTcp) return true;
  std::vector<uint8_t> message;
  if (codec.framing == Framing::kRtu) {
    message.assign(frame.begin(), frame.end());
  } else {
    // ":" (whatever the first character is: a frame without it is refused
    // later), hexadecimal pairs, CR LF.
    if (frame.size() < 3 || frame.substr(frame.size() - 2) != "\r\n") return false;
    auto bytes = HexToBytes(frame.substr(1, frame.size() - 3));
    if (!bytes) return false;
    message = std::move(*bytes);
  }
  // At least a unit and a function before the checksum.
  const size_t least = codec.framing == Framing::kRtu ? kShortestFrame : 3;
  return message.size() >= least && codec.verify(message).has_value();
}

std::optional<SlaveRequest> CheckRequest(Framing framing, std::string_view frame,
                                         ChecksumPolicy checksum) {
  if (checksum == ChecksumPolicy::kRequire && !RequestChecksumOk(framing, frame))
    return std::nullopt;
  const Codec& codec = CodecOf(framing);
  FrameView view(codec, frame);
  const std::optional<uint8_t> function = view.Byte(1);
  const size_t shortest = ShortestFrame(function);
  if (!view.Holds(shortest)) return std::nullopt;
  // The header in place: a request is checked for every frame that arrives.
  std::array<uint8_t, kLongestHeader> header;
  const std::span<uint8_t> h(header.data(), shortest - kChecksumBytes);
  if (!view.Fill(0, h)) return std::nullopt;  // ASCII header that is not hexadecimal

  SlaveRequest r;
  r.slaveAddress = h[0];
  r.function = h[1];
  if (shortest >= kHeaderBytes) {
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
    case kMaskWriteRegister:
      code = CheckSingleWrite(r, h, code);
      break;
    case kReadWriteRegisters:
      code = CheckReadWrite(view, h, r, code);
      break;
    default:
      if (IsKnownFunction(r.function)) code = CheckCellRange(view, r, code);
      break;
  }
  // A TCP unit id is no slave address: 248..255 are requests too. On a line
  // 0 is the broadcast address.
  if (codec.unitIsSlaveAddress && r.slaveAddress > kLastSlaveAddress) code = kSlaveDeviceFailure;
  if (!IsKnownFunction(r.function)) code = kIllegalFunction;
  r.exceptionCode = code;
  return r;
}

bool IsBroadcast(Framing framing, const SlaveRequest& r) {
  return CodecOf(framing).unitIsSlaveAddress && r.slaveAddress == kBroadcastAddress;
}

bool CarriedOutOnBroadcast(const SlaveRequest& r) {
  return StoresData(r.function) && r.function != kReadWriteRegisters;
}

bool ShouldForward(const SlaveRequest& r) {
  if (!UsesCells(r.function) || !RangeInBuffer(r)) return false;
  return !StoresData(r.function) || r.dataComplete;
}

void StoreWrite(const SlaveRequest& r, RegisterBuffer& buffer) {
  if (!StoresData(r.function) || !r.dataComplete || !RangeInBuffer(r)) return;
  switch (r.function) {
    case kWriteSingleCoil:
      buffer.coil[r.start] = r.value == kCoilOn;
      return;
    case kWriteSingleRegister:
      buffer.hreg[r.start] = r.value;
      return;
    case kMaskWriteRegister:
      // (current AND and) OR (or AND NOT and)
      buffer.hreg[r.start] =
          static_cast<uint16_t>((buffer.hreg[r.start] & r.value) | (r.orMask & ~r.value));
      return;
    case kWriteCoils:
      for (size_t k = 0; k < r.data.size(); ++k) {
        for (int j = 0; j < 8; ++j) {
          size_t cell = r.start + 8 * k + static_cast<size_t>(j);
          if (cell > static_cast<size_t>(kLastAddress)) return;
          buffer.coil[cell] = (r.data[k] >> j) & 1;
        }
      }
      return;
    default:
      break;
  }
  const uint16_t first = r.function == kReadWriteRegisters ? r.writeStart : r.start;
  const size_t n = r.data.size() / 2;
  for (size_t k = 0; k < n; ++k)
    buffer.hreg[first + k] = static_cast<uint16_t>(r.data[2 * k] << 8 | r.data[2 * k + 1]);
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
  // Room for the longest answer at once: a 125-register read would otherwise
  // grow the vector a byte at a time through several reallocations.
  std::vector<uint8_t> pdu;
  pdu.reserve(kLongestPdu);
  pdu.push_back(r.function);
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
    case 4:
    case kReadWriteRegisters: {
      const auto& cells = r.function == 4 ? buffer.ireg : buffer.hreg;
      pdu.push_back(static_cast<uint8_t>(2 * r.quantity));
      const size_t at = pdu.size();
      pdu.resize(at + 2 * size_t{r.quantity});
      for (size_t k = 0; k < r.quantity; ++k) {
        const uint16_t value = cells[r.start + k];
        pdu[at + 2 * k] = static_cast<uint8_t>(value >> 8);
        pdu[at + 2 * k + 1] = static_cast<uint8_t>(value & 0xFF);
      }
      break;
    }
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      PutWord(pdu, r.start);
      PutWord(pdu, r.value);
      break;
    case kMaskWriteRegister:
      PutWord(pdu, r.start);
      PutWord(pdu, r.value);
      PutWord(pdu, r.orMask);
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
  std::vector<uint8_t> message;
  message.reserve(pdu.size() + 1);
  message.push_back(slaveAddress);
  message.insert(message.end(), pdu.begin(), pdu.end());
  return CodecOf(framing).frame(message, 0);
}

}  // namespace quorvant
