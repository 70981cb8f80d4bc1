// libFuzzer target: Modbus TCP streams of arbitrary bytes, split at arbitrary
// points, into both of the program's receivers.
//
// Input: byte 0 picks the side (bit 0: slave or master), the master's
// function (bits 1-3), whether the reply's transaction id is made to match
// the request (bit 4) and whether the receivers run through the commands
// (bit 5); bytes 1-2 seed the split points; the rest is the stream.
//
// 1. The parsers alone, as a receiver calls them: after each piece
//    TcpExtent over what has arrived, then each whole frame into
//    CheckRequest + AnswerPdu (slave) or TcpReplyMatches + TcpReplyMessage +
//    ParseReply + StoreReplyValues (master). Every call gets a copy of
//    exactly the bytes it may read, between poisoned bytes, so a read past
//    them is caught.
// 2. The receivers on the in-memory network, as mbsrv and read/write run
//    them: the clients of a listener, a client sending the pieces, stepped
//    by the slave until the pieces are done and Esc; or the master's
//    transaction, a server replying with the pieces, and what the command
//    says of it. No program is built for that: the receivers need none,
//    and building one cost more than the receiving itself.
// 3. With bit 5, instead of 2: the same through a program of its own, the
//    connection entries set and mbsrv or read/write typed, so that the
//    commands' own checks, echo and outcome words are fuzzed too. A client
//    of mbsrv sends only the pieces that start in the first kCommandBytes
//    of the stream: what the command adds to a request is the same for the
//    tenth as for the second, while its cost grew with the stream (the
//    receivers take the whole stream in 1 and 2).
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "modbus/commands/outcome_text.h"
#include "modbus/exchange/client.h"
#include "modbus/exchange/slave.h"
#include "modbus/link/stream_transport.h"
#include "modbus/wire/frame_length.h"
#include "modbus/wire/frames.h"
#include "modbus/wire/slave_frames.h"
#include "shell/dispatcher.h"
#include "testing/fixture.h"
#include "testing/fake_wait.h"
#include "testing/serial_test_support.h"

namespace {

using namespace quorvant;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A copy of some bytes with poisoned memory right before and after it, so
// that AddressSanitizer catches a read past either end as it would for a
// heap copy of exactly these bytes, without an allocation for each copy.
// The copy lasts until the next one into the same window.
class Window {
 public:
  std::string_view Show(std::string_view bytes) {
    if (bytes.size() > kRoom) std::abort();
    ASAN_UNPOISON_MEMORY_REGION(buffer_, sizeof buffer_);
    char* at = buffer_ + kGuard;
    std::copy(bytes.begin(), bytes.end(), at);
    ASAN_POISON_MEMORY_REGION(buffer_, kGuard);
    ASAN_POISON_MEMORY_REGION(at + bytes.size(), sizeof buffer_ - kGuard - bytes.size());
    return {at, bytes.size()};
  }

 private:
  static constexpr size_t kGuard = 64;  // a multiple of the 8 bytes poisoning works in
  static constexpr size_t kRoom = 4096;
  alignas(kGuard) char buffer_[kGuard + kRoom + kGuard];
};

// One window per view that must live beside another.
Window& HeadWindow() {
  static Window w;
  return w;
}
Window& FrameWindow() {
  static Window w;
  return w;
}
Window& CopyWindow() {
  static Window w;
  return w;
}

// Piece lengths 1..32 from a small generator.
std::vector<std::string_view> Pieces(std::string_view stream, uint16_t seed) {
  std::vector<std::string_view> out;
  out.reserve(stream.size() / 8 + 1);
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
  // The unit before the answer, in the answer's own vector.
  std::vector<uint8_t> message = AnswerPdu(*request, buffer);
  message.insert(message.begin(), request->slaveAddress);
  const std::string_view answer = CopyWindow().Show(TcpFrame(WordAt(frame, 0), message));
  // The answer is a frame the same receiver takes whole.
  FrameExtent e = TcpExtent(answer);
  Check(e.state == FrameExtent::kComplete && e.length == answer.size());
}

void MasterFrame(std::string_view frame, ModbusFunction function, RegisterBuffer& buffer) {
  const uint16_t tid = WordAt(frame, 0);
  const uint8_t unit = static_cast<uint8_t>(frame[6]);
  if (!TcpReplyMatches(frame, tid, unit, function)) return;
  std::optional<std::vector<uint8_t>> message = TcpReplyMessage(frame);
  Check(message.has_value() && message->size() == frame.size() - 6);
  const std::string_view copy = CopyWindow().Show(
      std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  ReplyVerdict parsed = ParseReply(bytes, unit, function, 1 + ByteAt(frame, 1) % 125);
  if (parsed.kind == ReplyVerdict::kValues) {
    const int address = 1 + WordAt(frame, 2) % kLastAddress;
    Check(StoreReplyValues(buffer, function, address, parsed.values) <= kLastAddress - address + 1);
  }
}

// The parsers alone, piece by piece. What has arrived and is not yet taken
// is always a stretch of the stream.
void Parsers(std::string_view stream, const std::vector<std::string_view>& pieces, bool slave,
             ModbusFunction function) {
  static auto* buffer = new RegisterBuffer();
  size_t taken = 0, arrived = 0;
  for (std::string_view piece : pieces) {
    arrived += piece.size();
    for (;;) {
      const std::string_view waiting = stream.substr(taken, arrived - taken);
      FrameExtent e = TcpExtent(HeadWindow().Show(waiting));
      if (e.state == FrameExtent::kInvalid) return;  // the stream is closed here
      if (e.state != FrameExtent::kComplete || waiting.size() < e.length) break;
      Check(e.length >= kMbapHeaderBytes + 1 && e.length <= 6 + kMaxTcpLength);
      const std::string_view frame = FrameWindow().Show(waiting.substr(0, e.length));
      if (slave) {
        SlaveFrame(frame, *buffer);
      } else {
        MasterFrame(frame, function, *buffer);
      }
      taken += e.length;
    }
  }
}

// A register buffer all zero, as a new program's.
RegisterBuffer& FreshRegisters() {
  static auto* r = new RegisterBuffer();
  static_assert(std::is_trivially_copyable_v<RegisterBuffer>);
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  return *r;
}

// Breaks the slave's wait off at a moment of the fake clock, as Esc does.
class Deadline : public ExchangeObserver, public Waitable, public testing::Foreseen {
 public:
  Deadline(testing::FakeClock& clock, int64_t atUs) : clock_(clock), atUs_(atUs) {}
  bool Cancelled() override { return clock_.MonotonicUs() >= atUs_; }
  Waitable* CancelSource() override { return this; }
  bool Holds() const override { return clock_.MonotonicUs() >= atUs_; }
  int64_t NextChangeUs() const override { return atUs_; }

 private:
  testing::FakeClock& clock_;
  int64_t atUs_;
};

// The entries "set pro0 tcp 127.0.0.1" and "set dev0 net eth0 502" make.
const Endpoint kEndpoint{StreamKind::kPlain, "127.0.0.1", 502};
constexpr int32_t kUid = 0;  // a tcp protocol entry's unit id until one is given
const int64_t kTimeoutUs = int64_t{kDefaultTimeoutMs} * 1000;

// As the slave listens, a client connects and sends a piece every millisecond.
void ConnectWithPieces(testing::FakeNetwork& net, std::span<const std::string_view> pieces) {
  net.onListen = [&net, pieces](const std::string&, uint16_t) {
    testing::FakePeer* client = net.ConnectClient(kEndpoint.host, kEndpoint.port);
    for (size_t k = 0; k < pieces.size(); ++k)
      client->Send(std::string(pieces[k]), 1000 * static_cast<int64_t>(k));
  };
}

// A server that replies to the request with a piece every 100 us, the first
// given the request's transaction id if asked.
void ReplyWithPieces(testing::FakeNetwork& net, std::span<const std::string_view> pieces,
                     bool matchTid) {
  net.Serve(kEndpoint.host, kEndpoint.port);
  net.onConnect = [pieces, matchTid](testing::FakePeer& peer) {
    peer.onReceive = [pieces, matchTid](testing::FakePeer& p, const std::string& sent) {
      for (size_t k = 0; k < pieces.size(); ++k) {
        std::string piece(pieces[k]);
        if (matchTid && k == 0 && piece.size() >= 2 && sent.size() >= 2) piece.replace(0, 2, sent, 0, 2);
        p.Send(piece, 100 * static_cast<int64_t>(k));
      }
    };
  };
}

// mbsrv: a client sends a piece every millisecond; Esc comes 100 ms after the last.
void Slave(const std::vector<std::string_view>& pieces) {
  testing::FakeClock clock;
  testing::FakeNetwork net(clock);
  ConnectWithPieces(net, pieces);
  Deadline esc(clock, 1000 * (static_cast<int64_t>(pieces.size()) + 100));
  Listening listening = MakeTcpSource(net, clock, kEndpoint, 1, nullptr, {}, kTimeoutUs, esc);
  Check(listening.source != nullptr);
  RegisterBuffer& registers = FreshRegisters();
  while (SlaveStep(*listening.source, registers, kUid, "default", {}) == SlaveEnd::kGoOn) {
  }
  listening.source->Counts();
}

// What the read and write commands say; only its console changes.
Context& Sayer() {
  static auto* f = new testing::Fixture(NoTlsLoader());
  f->console.Take();
  return f->ctx;
}

// read/write con0 TYPE 9990 20: the server replies to the request with a
// piece every 100 us.
void Master(const std::vector<std::string_view>& pieces, ModbusFunction function,
            bool matchTid) {
  testing::FakeClock clock;
  testing::FakeNetwork net(clock);
  ReplyWithPieces(net, pieces, matchTid);
  TcpConnections pool;
  StreamTransport transport(net, clock, pool, kEndpoint, nullptr);
  ExchangeObserver quiet;
  // The options of the default settings (classic timing, which a stream does not pace).
  const ExchangeOptions options{.paced = true, .timeoutUs = kTimeoutUs};
  ExchangeEnv env{transport, CodecOf(Framing::kTcp), clock, options, quiet};
  const ModbusRequest request{0, function, 9990, 20};
  const Transaction done =
      RunTransaction(env, {.request = request, .uid = kUid, .cells = true}, FreshRegisters());
  SayTransaction(Sayer(), done);
}

// The pieces a client of mbsrv sends: those that start in the first
// kCommandBytes, room for two requests of the largest size, split anywhere.
constexpr size_t kCommandBytes = 2 * (6 + kMaxTcpLength);

std::span<const std::string_view> CommandPieces(const std::vector<std::string_view>& pieces) {
  size_t n = 0, at = 0;
  while (n < pieces.size() && at < kCommandBytes) at += pieces[n++].size();
  return {pieces.data(), n};
}

// The same through the commands of a program of its own: the entries set,
// then mbsrv con0 (Esc 100 ms after the last piece) or read/write con0 TYPE
// 9990 20, as a person types them.
void Commands(std::span<const std::string_view> pieces, bool slave, ModbusFunction function,
              bool matchTid) {
  testing::FakeClock clock;
  testing::TimedKeyConsole console(clock);
  testing::FakeSerialPort serial;
  testing::FakeNetwork net(clock);
  Program program(console, clock, serial, net);
  for (const char* line : {"set dev0 net eth0 502", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"})
    Dispatch(program.ctx, line);
  if (slave) {
    ConnectWithPieces(net, pieces);
    console.PressAt(static_cast<int64_t>(pieces.size()) + 100, kKeyEsc);
    Dispatch(program.ctx, "mbsrv con0");
    return;
  }
  ReplyWithPieces(net, pieces, matchTid);
  const bool write = IsWriteFunction(function);
  const char* type = IsBitFunction(function) ? "coil" : "hreg";
  const std::string line = std::string(write ? "write" : "read") + " con0 " +
                           (write ? type : function == kReadDiscreteInputs ? "dinp"
                                           : function == kReadInputRegisters ? "ireg"
                                                                             : type) +
                           " 9990 20";
  Dispatch(program.ctx, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const bool slave = data[0] & 1;
  const ModbusFunction function = kFunctions[(data[0] >> 1 & 7) % 6];
  const bool matchTid = data[0] & 0x10;
  const uint16_t seed = static_cast<uint16_t>(data[1] << 8 | data[2]);
  std::string_view stream(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::vector<std::string_view> pieces = Pieces(stream, seed);
  Parsers(stream, pieces, slave, function);
  if (data[0] & 0x20) {
    Commands(slave ? CommandPieces(pieces) : pieces, slave, function, matchTid);
  } else if (slave) {
    Slave(pieces);
  } else {
    Master(pieces, function, matchTid);
  }
  return 0;
}
