// The master exchange on its own: against a fake transport with no console
// and no program state, and two devices on loopback streams in flight at
// once, each in a thread of its own.
#include "modbus/exchange/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/host.h"
#include "modbus/link/stream_transport.h"
#include "testing/fake_transport.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakeClock;
using testing::FakeTransport;
using testing::RecordingObserver;

std::string Frame(const std::vector<uint8_t>& message) { return RtuFrame(message); }

struct Device {
  FakeClock clock;
  FakeTransport transport{clock};
  RecordingObserver observer;
  ExchangeEnv env{transport, CodecOf(Framing::kRtu), clock, ExchangeOptions{}, observer};
  std::unique_ptr<RegisterBuffer> registers = std::make_unique<RegisterBuffer>();

  Transaction Run(ModbusFunction function, uint16_t address, uint16_t count) {
    return RunTransaction(env, {.request = {0, function, address, count}, .cells = true},
                          *registers);
  }
};

TEST(Exchange, AReadRunsOnAFakeTransportWithoutTheProgram) {
  Device d;
  const std::string request = Frame({1, 3, 0, 100, 0, 2});
  const std::string reply = Frame({1, 3, 4, 0, 10, 1, 2});
  d.transport.answer = [&](std::string_view frame) {
    return frame == request ? reply : std::string();
  };
  const Transaction t = d.Run(kReadHoldingRegisters, 100, 2);
  EXPECT_EQ(t.last.outcome, Exchange::kReplied);
  EXPECT_EQ(t.last.where, "fake");
  EXPECT_EQ(t.last.roundTripUs, 1000);
  ASSERT_TRUE(t.reply);
  EXPECT_EQ(t.reply->kind, ReplyVerdict::kValues);
  EXPECT_EQ(d.registers->hreg[100], 10);
  EXPECT_EQ(d.registers->hreg[101], 258);
  EXPECT_EQ(d.transport.sent, std::vector<std::string>{request});
  // The observer hears the wait begin, the frame logged before it goes and
  // echoed after, each byte of the reply, its end and the whole reply.
  EXPECT_EQ(d.observer.events,
            (std::vector<std::string>{"begins", "sending fake 01 03 00 64 00 02 85 D4", "sent",
                                      "ended", "received fake 01 03 04 00 0A 01 02 5A 60"}));
  EXPECT_EQ(d.observer.bytes, 9);
}

TEST(Exchange, OutcomesAreValues) {
  {  // Nothing comes within the timeout: an empty reply, judged malformed.
    Device d;
    const Transaction t = d.Run(kReadHoldingRegisters, 1, 1);
    EXPECT_EQ(t.last.outcome, Exchange::kReplied);
    EXPECT_TRUE(t.last.message.empty());
    ASSERT_TRUE(t.reply);
    EXPECT_EQ(t.reply->kind, ReplyVerdict::kMalformed);
    EXPECT_EQ(d.clock.MonotonicUs(), 1'000'000);
  }
  {  // A refused port sends nothing and announces nothing.
    Device d;
    d.transport.refuse = true;
    const Transaction t = d.Run(kReadHoldingRegisters, 1, 1);
    EXPECT_EQ(t.last.outcome, Exchange::kPortRefused);
    EXPECT_FALSE(t.reply);
    EXPECT_TRUE(d.observer.events.empty());
  }
  {  // An exception, with its code.
    Device d;
    d.transport.answer = [](std::string_view) { return Frame({1, 0x83, 2}); };
    const Transaction t = d.Run(kReadHoldingRegisters, 1, 1);
    ASSERT_TRUE(t.reply);
    EXPECT_EQ(t.reply->kind, ReplyVerdict::kException);
    EXPECT_EQ(t.reply->exceptionCode, 2);
  }
  {  // Cells outside the buffer send nothing.
    Device d;
    EXPECT_EQ(d.Run(kReadHoldingRegisters, 0, 1).last.outcome, Exchange::kNoRoute);
    EXPECT_EQ(d.Run(kReadHoldingRegisters, 1, 0).last.outcome, Exchange::kNoRoute);
    EXPECT_TRUE(d.transport.sent.empty());
  }
}

TEST(Exchange, SingleWritesGoOneACellAnnouncedOnceAndStopAtTheFirstRefusal) {
  Device d;
  for (int a = 1; a <= 3; ++a) d.registers->hreg[a] = static_cast<uint16_t>(a);
  int answered = 0;
  d.transport.answer = [&](std::string_view frame) {
    // The second write is refused.
    if (++answered == 2) return Frame({1, 0x86, 4});
    return std::string(frame);
  };
  const Transaction t = d.Run(kWriteSingleRegister, 1, 3);
  ASSERT_EQ(d.transport.sent.size(), 2u);
  EXPECT_EQ(d.transport.sent[0], Frame({1, 6, 0, 1, 0, 1}));
  EXPECT_EQ(d.transport.sent[1], Frame({1, 6, 0, 2, 0, 2}));
  EXPECT_EQ(std::count(d.observer.events.begin(), d.observer.events.end(), "begins"), 1);
  ASSERT_TRUE(t.reply);
  EXPECT_EQ(t.reply->kind, ReplyVerdict::kException);
}

// Two Modbus TCP devices on loopback that answer neither request before
// both have arrived: the reads can only succeed when they are in flight at
// once.
class TwoDevices {
 public:
  TwoDevices() {
    for (int k = 0; k < 2; ++k) {
      listeners_[k] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof a;
      if (::bind(listeners_[k], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::listen(listeners_[k], 1) != 0 ||
          ::getsockname(listeners_[k], reinterpret_cast<sockaddr*>(&a), &length) != 0)
        ADD_FAILURE() << "no listener on loopback";
      ports[k] = ntohs(a.sin_port);
    }
    peer_ = std::thread([this] { Serve(); });
  }
  ~TwoDevices() {
    peer_.join();
    for (int fd : listeners_) ::close(fd);
  }

  std::array<uint16_t, 2> ports{};
  bool bothCameFirst = false;  // both requests were whole before any answer

 private:
  static constexpr int kBoundMs = 10'000;

  // Waits at most kBoundMs for `fd` to be readable.
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kBoundMs) == 1;
  }

  void Serve() {
    std::array<int, 2> clients{-1, -1};
    std::array<std::string, 2> requests;
    for (int k = 0; k < 2; ++k)
      if (Readable(listeners_[k])) clients[k] = ::accept(listeners_[k], nullptr, nullptr);
    // A read request is 12 bytes: the MBAP header and five PDU bytes.
    for (int k = 0; k < 2 && clients[k] >= 0; ++k) {
      char buffer[64];
      while (requests[k].size() < 12 && Readable(clients[k])) {
        const ssize_t n = ::read(clients[k], buffer, sizeof buffer);
        if (n <= 0) break;
        requests[k].append(buffer, static_cast<size_t>(n));
      }
    }
    bothCameFirst = requests[0].size() == 12 && requests[1].size() == 12;
    for (int k = 0; k < 2 && bothCameFirst; ++k) {
      // The transaction and unit of the request, one register of 100 + k.
      std::string reply = requests[k].substr(0, 4) + "\x00\x05"s + requests[k][6] + "\x03\x02"s +
                          '\0' + static_cast<char>(100 + k);
      if (::write(clients[k], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
        ADD_FAILURE() << "the reply did not go out";
    }
    for (int fd : clients)
      if (fd >= 0) ::close(fd);
  }

  std::array<int, 2> listeners_{-1, -1};
  std::thread peer_;
};

TEST(Exchange, TwoReadsOnTwoDevicesAreInFlightAtOnce) {
  TwoDevices devices;
  std::array<Transaction, 2> done;
  std::array<std::unique_ptr<RegisterBuffer>, 2> registers;
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    registers[k] = std::make_unique<RegisterBuffer>();
    threads.emplace_back([&, k] {
      // Everything a device's exchanges use is its own but the host's
      // network, whose waits keep no state.
      SystemClock clock;
      TcpConnections pool;
      ExchangeObserver quiet;
      StreamTransport transport(HostNetwork(), clock, pool,
                                {StreamKind::kPlain, "127.0.0.1", devices.ports[k]}, nullptr);
      ExchangeEnv env{transport, CodecOf(Framing::kTcp), clock,
                      ExchangeOptions{.timeoutUs = 10'000'000}, quiet};
      done[k] = RunTransaction(
          env, {.request = {0, kReadHoldingRegisters, 7, 1}, .uid = 1, .cells = true},
          *registers[k]);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(devices.bothCameFirst);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(done[k].last.outcome, Exchange::kReplied) << k;
    ASSERT_TRUE(done[k].reply) << k;
    EXPECT_EQ(done[k].reply->kind, ReplyVerdict::kValues) << k;
    EXPECT_EQ(registers[k]->hreg[7], 100 + k) << k;
  }
}

}  // namespace
}  // namespace quorvant
