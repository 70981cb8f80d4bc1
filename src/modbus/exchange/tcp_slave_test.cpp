// mbsrv and mbgw on a tcp connection, with clients of the in-memory network
// that send whole, split and merged frames at given moments of the fake clock.
#include <gtest/gtest.h>

#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakePeer;
using testing::Mbap;
using testing::Rtu;

const std::string kListening = "Listening on 127.0.0.1:1502\n";

// The frames in what a client received, split by their length fields.
std::vector<std::string> Frames(const std::string& all) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 6 <= all.size()) {
    const size_t n = 6 + (static_cast<uint8_t>(all[at + 4]) << 8 | static_cast<uint8_t>(all[at + 5]));
    out.push_back(all.substr(at, n));
    at += n;
  }
  return out;
}

std::string Read(uint16_t address, uint16_t count, uint8_t function = 3) {
  return {static_cast<char>(function), static_cast<char>(address >> 8),
          static_cast<char>(address & 0xFF), static_cast<char>(count >> 8),
          static_cast<char>(count & 0xFF)};
}

// con0: a tcp slave, unit 5, on 127.0.0.1:1502. The clients of a test connect
// as soon as it listens (`clients` says what each sends); Esc ends it at
// `escMs`.
struct TcpSlave : testing::LineFixture {
  TcpSlave() {
    Run("set dev0 net eth0 1502");
    Run("set pro0 tcp 127.0.0.1 5");
    Run("set con0 dev0 pro0");
    net.onListen = [this](const std::string&, uint16_t) {
      for (auto& plan : clients) {
        FakePeer* peer = net.ConnectClient("127.0.0.1", 1502);
        connected.push_back(peer);
        plan(*peer);
      }
    };
  }
  std::string Serve(int64_t escMs, const char* command = "mbsrv con0") {
    console.PressAt(escMs, kKeyEsc);
    return Run(command);
  }
  std::vector<std::function<void(FakePeer&)>> clients;
  std::vector<FakePeer*> connected;
};

TEST(TcpSlave, AssemblesSplitFramesAndAnswersPipelinedRequestsInOrder) {
  TcpSlave f;
  f.ctx.registers.hreg[10] = 0x0102;
  const std::string first = Mbap(7, Read(10, 1), 5);
  const std::string merged = Mbap(8, "\x10\x00\x0B\x00\x01\x02\xAB\xCD"s, 5) +
                             Mbap(9, Read(10, 2), 5) + Mbap(10, Read(11, 1, 4), 5);
  f.clients.push_back([&](FakePeer& p) {
    // One byte, then the rest of the header, then the PDU, far apart.
    p.Send(first.substr(0, 1), 1000);
    p.Send(first.substr(1, 6), 50'000);
    p.Send(first.substr(7), 300'000);
    // Three requests in one piece, the last cut before its final byte.
    p.Send(merged.substr(0, merged.size() - 1), 400'000);
    p.Send(merged.substr(merged.size() - 1), 450'000);
  });
  EXPECT_EQ(f.Serve(1000), kListening + "Requests: 4, exceptions: 0, clients: 1\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.connected[0]->Received(),
            Mbap(7, "\x03\x02\x01\x02"s, 5) + Mbap(8, "\x10\x00\x0B\x00\x01"s, 5) +
                Mbap(9, "\x03\x04\x01\x02\xAB\xCD"s, 5) + Mbap(10, "\x04\x02\x00\x00"s, 5));
  EXPECT_EQ(f.ctx.registers.hreg[11], 0xABCD);
  EXPECT_EQ(f.serial.opens, 0);
}

TEST(TcpSlave, AnswersItsUnitZeroAnd255AndCountsExceptions) {
  struct Case {
    uint8_t unit;
    bool answered;
  } cases[] = {{5, true}, {0, true}, {255, true}, {1, false}, {6, false}, {247, false}};
  TcpSlave f;
  f.clients.push_back([&](FakePeer& p) {
    uint16_t tid = 1;
    for (const Case& c : cases) p.Send(Mbap(tid++, Read(1, 1), c.unit), 1000);
    p.Send(Mbap(tid, Read(0, 1), 5), 2000);   // address 0: exception 2
    p.Send(Mbap(tid, "\x41\x00\x01\x00\x01"s, 0), 3000);  // function 65: exception 1
  });
  EXPECT_EQ(f.Serve(100), kListening + "Requests: 8, exceptions: 2, clients: 1\n");
  std::vector<std::string> expected;
  uint16_t tid = 1;
  for (const Case& c : cases) {
    if (c.answered) expected.push_back(Mbap(tid, "\x03\x02\x00\x00"s, c.unit));
    ++tid;
  }
  expected.push_back(Mbap(tid, "\x83\x02"s, 5));
  expected.push_back(Mbap(tid, "\xC1\x01"s, 0));
  EXPECT_EQ(Frames(f.connected[0]->Received()), expected);
}

TEST(TcpSlave, ABrokenHeaderDisconnectsThatClientOnly) {
  struct Case {
    const char* what;
    std::string frame;
  } cases[] = {
      {"protocol id 1", Mbap(2, Read(1, 1), 5, 1)},
      {"length 1", "\x00\x02\x00\x00\x00\x01\x05"s},
      {"length 0", "\x00\x02\x00\x00\x00\x00"s},
      {"length 255", "\x00\x02\x00\x00\x00\xFF\x05\x03"s},
      {"length 65535", "\x00\x02\x00\x00\xFF\xFF"s},
  };
  for (const Case& c : cases) {
    TcpSlave f;
    f.clients.push_back([&](FakePeer& p) {
      p.Send(Mbap(1, Read(1, 1), 5), 1000);
      p.Send(c.frame, 2000);
      p.Send(Mbap(3, Read(1, 1), 5), 3000);
    });
    // The other client is still served after the first one has been closed.
    bool firstClosedMeanwhile = false;
    f.clients.push_back([&](FakePeer& p) {
      p.Send(Mbap(1, Read(1, 1), 5), 1000);
      p.Send(Mbap(2, Read(1, 1), 5), 10'000);
      p.onReceive = [&](FakePeer&, const std::string& all) {
        if (Frames(all).size() == 2) firstClosedMeanwhile = f.connected[0]->ProgramClosed();
      };
    });
    f.Serve(100);
    EXPECT_EQ(f.connected[0]->Received(), Mbap(1, "\x03\x02\x00\x00"s, 5)) << c.what;
    EXPECT_EQ(Frames(f.connected[1]->Received()).size(), 2u) << c.what;
    EXPECT_TRUE(firstClosedMeanwhile) << c.what;
  }
}

TEST(TcpSlave, AClientThatNeverReadsNeitherStallsTheOthersNorGrowsMemory) {
  TcpSlave f;
  const std::string request = Mbap(1, Read(1, 125), 5);  // answered with 257 bytes
  const size_t sent = 20'000;
  f.clients.push_back([&](FakePeer& p) {
    p.Wire().sendRoom = 1000;  // the host takes this much, then the client reads no more
    std::string all;
    for (size_t k = 0; k < sent; ++k) all += request;
    p.Send(all, 1000);
  });
  bool stalledOpen = false;
  f.clients.push_back([&](FakePeer& p) {
    for (int k = 0; k < 50; ++k) p.Send(Mbap(static_cast<uint16_t>(k), Read(1, 1), 5), 2000 + 1000 * k);
    p.onReceive = [&](FakePeer&, const std::string&) {
      stalledOpen = !f.connected[0]->ProgramClosed();
    };
  });
  f.Serve(200);
  EXPECT_EQ(Frames(f.connected[1]->Received()).size(), 50u);
  // What the program took from the stalled client: its answers waiting to
  // leave and at most two requests, a bounded amount whatever the client sent.
  const testing::FakeWire& stalled = f.connected[0]->Wire();
  const size_t taken = request.size() * sent - stalled.toProgram.size();
  EXPECT_LT(taken, 8u * 1024);
  EXPECT_EQ(stalled.fromProgram.size(), 1000u);
  EXPECT_TRUE(stalledOpen);  // slow is no fault: it is not disconnected
}

TEST(TcpSlave, AClientThatGoesAwayWithAnswersUntakenIsDropped) {
  TcpSlave f;
  const std::string request = Mbap(1, Read(1, 125), 5);
  f.clients.push_back([&](FakePeer& p) {
    p.Wire().sendRoom = 0;  // it reads nothing
    std::string all;
    for (int k = 0; k < 100; ++k) all += request;
    p.Send(all, 1000);
    p.Reset(50'000);  // and leaves with its answers and requests untaken
  });
  bool droppedMeanwhile = false;
  f.clients.push_back([&](FakePeer& p) {
    p.Send(Mbap(1, Read(1, 1), 5), 100'000);
    p.onReceive = [&](FakePeer&, const std::string&) {
      droppedMeanwhile = f.connected[0]->ProgramClosed();
    };
  });
  f.Serve(200);
  EXPECT_TRUE(droppedMeanwhile);
  EXPECT_EQ(Frames(f.connected[1]->Received()).size(), 1u);
}

TEST(TcpSlave, EchoShowsTheFramesAndEscEndsIt) {
  TcpSlave f;
  f.Run("echo hex");
  f.clients.push_back([](FakePeer& p) {
    p.Send(Mbap(1, Read(10, 1), 5), 10'000);
    p.Send(Mbap(2, Read(10, 1), 5), 600'000);  // after Esc: not answered
  });
  EXPECT_EQ(f.Serve(500),
            kListening + "00 01 00 00 00 06 05 03 00 0A 00 01 \n" +
                "00 01 00 00 00 05 05 03 02 00 00 \n" +
                "Requests: 1, exceptions: 0, clients: 1\n");
  EXPECT_LT(f.clock.MonotonicMs(), 560);
  EXPECT_EQ(Frames(f.connected[0]->Received()).size(), 1u);
  EXPECT_TRUE(f.connected[0]->ProgramClosed());  // the listener and its clients went with it
}

TEST(TcpSlave, ServesAHundredClientsAtOnce) {
  TcpSlave f;
  for (int k = 0; k < 100; ++k)
    f.clients.push_back([k](FakePeer& p) { p.Send(Mbap(static_cast<uint16_t>(k), Read(1, 1), 5)); });
  EXPECT_EQ(f.Serve(1000), kListening + "Requests: 100, exceptions: 0, clients: 100\n");
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(f.connected[k]->Received(), Mbap(static_cast<uint16_t>(k), "\x03\x02\x00\x00"s, 5));
}

TEST(TcpGateway, TcpFrontSerialTarget) {
  TcpSlave f;
  // con1: an RTU slave, unit 9, on COM2, answering every request at once.
  f.Run("set dev1 ser COM2 9600 8 n 1");
  f.Run("set pro1 rtu 9");
  f.Run("set con1 dev1 pro1");
  std::vector<std::string> toTarget;
  f.serial.onWrite = [&](testing::FakeSerialPort&, std::string_view) {
    toTarget.push_back(f.serial.writes.back().second);
    f.serial.ArriveAt(f.clock.MonotonicMs() + 5, toTarget.size() == 1
                                                    ? Rtu({9, 3, 4, 0, 7, 0, 8})
                                                    : Rtu({9, 16, 0, 20, 0, 1}));
  };
  f.clients.push_back([](FakePeer& p) {
    p.Send(Mbap(1, Read(10, 2), 0), 1000);
    p.Send(Mbap(2, "\x10\x00\x14\x00\x01\x02\x12\x34"s, 0), 3'000'000);
  });
  EXPECT_EQ(f.Serve(6000, "mbgw con0 con1"),
            kListening + "Press <Esc> to break receiving.\nPress <Esc> to break receiving.\n" +
                "Requests: 2, exceptions: 0, clients: 1\n");
  EXPECT_EQ(toTarget, (std::vector<std::string>{Rtu({9, 3, 0, 10, 0, 2}),
                                                Rtu({9, 16, 0, 20, 0, 1, 2, 0x12, 0x34})}));
  EXPECT_EQ(f.connected[0]->Received(),
            Mbap(1, "\x03\x04\x00\x07\x00\x08"s, 0) + Mbap(2, "\x10\x00\x14\x00\x01"s, 0));
}

TEST(TcpGateway, SerialFrontTcpTarget) {
  testing::LineFixture f;
  f.Run("set dev0 ser COM1 9600 8 n 1");
  f.Run("set pro0 rtu 1");
  f.Run("set con0 dev0 pro0");
  f.Run("set dev1 net plc 1503");
  f.Run("set pro1 tcp 127.0.0.1 9");
  f.Run("set con1 dev1 pro1");
  f.net.Serve("127.0.0.1", 1503);
  f.net.onConnect = [](FakePeer& peer) {
    peer.onReceive = [](FakePeer& p, const std::string& all) {
      const std::string request = Frames(all).back();
      p.Send(Mbap(static_cast<uint16_t>(static_cast<uint8_t>(request[0]) << 8 |
                                        static_cast<uint8_t>(request[1])),
                  "\x03\x04\x00\x07\x00\x08"s, 9),
             2000);
    };
  };
  f.serial.ArriveAt(100, Rtu({1, 3, 0, 10, 0, 2}));
  f.console.PressAt(3000, kKeyEsc);
  EXPECT_EQ(f.Run("mbgw con0 con1"),
            "Press <Esc> to break receiving.\nRequests: 1, exceptions: 0, checksum errors: 0\n");
  ASSERT_EQ(f.net.peers.size(), 1u);
  EXPECT_EQ(f.net.peers[0]->Received(), Mbap(1, Read(10, 2), 9));
  ASSERT_EQ(f.serial.writes.size(), 1u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 3, 4, 0, 7, 0, 8}));
}

}  // namespace
}  // namespace quorvant
