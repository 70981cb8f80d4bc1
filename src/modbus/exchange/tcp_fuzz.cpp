// libFuzzer target: Modbus TCP streams of arbitrary bytes, split at arbitrary
// points, into both of the program's receivers.
//
// Input: byte 0 picks the side (bit 0: slave or master), the master's
// function (bits 1-3) and whether the reply's transaction id is made to match
// the request (bit 4); bytes 1-2 seed the split points; the rest is the
// stream.
//
// 1. The parsers alone, as a receiver calls them: after each piece
//    TcpExtent over what has arrived, then each whole frame into
//    CheckRequest + AnswerPdu (slave) or TcpReplyMatches + TcpReplyMessage +
//    ParseReply + StoreReplyValues (master). Every call gets a heap copy of
//    exactly the bytes it may read, so a read past them is caught.
// 2. The whole path on the in-memory network: mbsrv with a client that sends
//    the pieces, or read/write with a server that replies with them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modbus/wire/frame_length.h"
#include "modbus/wire/frames.h"
#include "modbus/wire/slave_frames.h"
#include "shell/dispatcher.h"
#include "testing/serial_test_support.h"

namespace {

using namespace quorvant;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A buffer of exactly these bytes on the heap.
struct Exact {
  explicit Exact(std::string_view bytes) : data(new char[bytes.size() + 1]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  std::string_view view() const { return {data.get(), size}; }
  std::unique_ptr<char[]> data;
  size_t size;
};

// Piece lengths 1..32 from a small generator.
std::vector<std::string_view> Pieces(std::string_view stream, uint16_t seed) {
  std::vector<std::string_view> out;
  uint32_t state = seed | 1u;
  while (!stream.empty()) {
    state = state * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(stream.size(), 1 + (state >> 16) % 32);
    out.push_back(stream.substr(0, n));
    stream.remove_prefix(n);
  }
  return out;
}

constexpr ModbusFunction kFunctions[] = {kReadCoils,         kReadDiscreteInputs,
                                         kReadHoldingRegisters, kReadInputRegisters,
                                         kWriteCoils,        kWriteHoldingRegisters};

void SlaveFrame(std::string_view frame, RegisterBuffer& buffer) {
  std::optional<SlaveRequest> request = CheckRequest(Framing::kTcp, frame);
  if (!request) return;
  Check(request->exceptionCode <= kSlaveDeviceFailure);
  if (request->exceptionCode == kNoException) StoreWrite(*request, buffer);
  std::vector<uint8_t> message{request->slaveAddress};
  std::vector<uint8_t> pdu = AnswerPdu(*request, buffer);
  message.insert(message.end(), pdu.begin(), pdu.end());
  Exact answer(TcpFrame(WordAt(frame, 0), message));
  // The answer is a frame the same receiver takes whole.
  FrameExtent e = TcpExtent(answer.view());
  Check(e.state == FrameExtent::kComplete && e.length == answer.size);
}

void MasterFrame(std::string_view frame, ModbusFunction function, RegisterBuffer& buffer) {
  const uint16_t tid = WordAt(frame, 0);
  const uint8_t unit = static_cast<uint8_t>(frame[6]);
  if (!TcpReplyMatches(frame, tid, unit, function)) return;
  std::optional<std::vector<uint8_t>> message = TcpReplyMessage(frame);
  Check(message.has_value() && message->size() == frame.size() - 6);
  Exact copy(std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(copy.data.get()), copy.size);
  ReplyVerdict parsed = ParseReply(bytes, unit, function, 1 + ByteAt(frame, 1) % 125);
  if (parsed.kind == ReplyVerdict::kValues) {
    const int address = 1 + WordAt(frame, 2) % kLastAddress;
    Check(StoreReplyValues(buffer, function, address, parsed.values) <= kLastAddress - address + 1);
  }
}

// The parsers alone, piece by piece.
void Parsers(std::string_view stream, uint16_t seed, bool slave, ModbusFunction function) {
  static auto* buffer = new RegisterBuffer();
  std::string arrived;
  for (std::string_view piece : Pieces(stream, seed)) {
    arrived.append(piece);
    for (;;) {
      Exact head(arrived);
      FrameExtent e = TcpExtent(head.view());
      if (e.state == FrameExtent::kInvalid) return;  // the stream is closed here
      if (e.state != FrameExtent::kComplete || arrived.size() < e.length) break;
      Check(e.length >= kMbapHeaderBytes + 1 && e.length <= 6 + kMaxTcpLength);
      Exact frame(std::string_view(arrived).substr(0, e.length));
      if (slave) {
        SlaveFrame(frame.view(), *buffer);
      } else {
        MasterFrame(frame.view(), function, *buffer);
      }
      arrived.erase(0, e.length);
    }
  }
}

// The whole path: the program's own receivers on the in-memory network.
void WholeProgram(std::string_view stream, uint16_t seed, bool slave, ModbusFunction function,
                  bool matchTid) {
  testing::LineFixture f;
  for (const char* line : {"set dev0 net eth0 502", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"})
    f.Run(line);
  std::vector<std::string> pieces;
  for (std::string_view p : Pieces(stream, seed)) pieces.emplace_back(p);
  if (slave) {
    f.net.onListen = [&](const std::string&, uint16_t) {
      testing::FakePeer* client = f.net.ConnectClient("127.0.0.1", 502);
      for (size_t k = 0; k < pieces.size(); ++k)
        client->Send(pieces[k], 1000 * static_cast<int64_t>(k));
    };
    f.console.PressAt(static_cast<int64_t>(pieces.size()) + 100, kKeyEsc);
    f.Run("mbsrv con0");
    return;
  }
  f.net.Serve("127.0.0.1", 502);
  f.net.onConnect = [&](testing::FakePeer& peer) {
    peer.onReceive = [&](testing::FakePeer& p, const std::string& sent) {
      for (size_t k = 0; k < pieces.size(); ++k) {
        std::string piece = pieces[k];
        if (matchTid && k == 0 && piece.size() >= 2 && sent.size() >= 2) piece.replace(0, 2, sent, 0, 2);
        p.Send(piece, 100 * static_cast<int64_t>(k));
      }
    };
  };
  const bool write = IsWriteFunction(function);
  const char* type = IsBitFunction(function) ? "coil" : "hreg";
  const std::string line = std::string(write ? "write" : "read") + " con0 " +
                           (write ? type : function == kReadDiscreteInputs ? "dinp"
                                           : function == kReadInputRegisters ? "ireg"
                                                                             : type) +
                           " 9990 20";
  f.Run(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const bool slave = data[0] & 1;
  const ModbusFunction function = kFunctions[(data[0] >> 1 & 7) % 6];
  const bool matchTid = data[0] & 0x10;
  const uint16_t seed = static_cast<uint16_t>(data[1] << 8 | data[2]);
  std::string_view stream(reinterpret_cast<const char*>(data) + 3, size - 3);
  Parsers(stream, seed, slave, function);
  WholeProgram(stream, seed, slave, function, matchTid);
  return 0;
}
