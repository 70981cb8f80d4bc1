// mbsrv con? sim through the dispatcher: a bus of simulated units on a
// timed fake line (their own cells and phases, dead units, broadcasts,
// writes, the faults), several listeners on the in-memory network with
// delayed answers, and the words refused.
#include <gtest/gtest.h>

#include "modbus/map/map_binding.h"
#include "modbus/map/map_file.h"
#include "modbus/wire/codec.h"
#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakePeer;
using testing::Mbap;
using testing::Rtu;

// hreg 1 a ramp of 10 s, hreg 2 a const, hreg 3 a point that refuses.
const char* kMap =
    "name,table,address,type,access,sim\n"
    "level,hreg,1,u16,rw,ramp 0 100 10\n"
    "setpoint,hreg,2,u16,rw,const 7\n"
    "hole,hreg,3,u16,r,exception 2\n";

void Bind(Context& ctx, int connection, const char* map = kMap) {
  MapBinding b;
  b.path = "sim.csv";
  b.points = ParseMapFile(map).points;
  ASSERT_FALSE(b.points.empty());
  ctx.maps[connection] = std::move(b);
}

// con0: an RTU line on COM1, unit 1, fast timing, the map bound.
struct SimLine : testing::LineFixture {
  SimLine() {
    Run("set dev0 ser COM1 9600 8 n 1");
    Run("set pro0 rtu 1");
    Run("set con0 dev0 pro0");
    Run("timing fast");
    Bind(ctx, 0);
  }
  std::string Serve(const std::string& words, int64_t escMs) {
    console.PressAt(escMs, kKeyEsc);
    return Run("mbsrv con0 sim" + words);
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const auto& w : serial.writes) out.push_back(w.second);
    return out;
  }
};

std::string Summary(int requests, int exceptions, const char* simulated) {
  return "Requests: " + std::to_string(requests) + ", exceptions: " + std::to_string(exceptions) +
         ", checksum errors: 0\nSimulated: " + simulated + "\n";
}

TEST(MbsrvSim, ABusOfUnitsEachWithItsOwnCellsAndPhase) {
  SimLine f;
  f.serial.ArriveAt(1000, Rtu({1, 3, 0, 1, 0, 2}));  // unit 1 at 1 s: its ramp starts
  f.serial.ArriveAt(1500, Rtu({2, 3, 0, 1, 0, 2}));  // dead
  f.serial.ArriveAt(2000, Rtu({3, 3, 0, 1, 0, 2}));  // unit 3 starts at 3 s: 90
  f.serial.ArriveAt(2500, Rtu({3, 6, 0, 2, 0, 99}));  // a const written stays
  f.serial.ArriveAt(3000, Rtu({3, 6, 0, 1, 0, 44}));  // a ramp written goes on
  f.serial.ArriveAt(3500, Rtu({0, 6, 0, 2, 0, 5}));   // broadcast: every live unit
  f.serial.ArriveAt(6000, Rtu({1, 3, 0, 1, 0, 2}));
  f.serial.ArriveAt(6500, Rtu({3, 3, 0, 1, 0, 2}));
  f.serial.ArriveAt(7000, Rtu({1, 3, 0, 2, 0, 2}));  // touches the hole
  f.serial.ArriveAt(7500, Rtu({4, 3, 0, 1, 0, 1}));  // not simulated
  f.serial.ArriveAt(8000, Rtu({3, 17}));             // each says its own unit
  EXPECT_EQ(f.Serve(" dead 2 units 1-3", 9000),
            Summary(11, 1, "0 answers delayed, 0 busy, 0 dropped, 0 corrupted"));
  const std::vector<std::string> expected = {
      Rtu({1, 3, 4, 0, 0, 0, 7}),
      Rtu({3, 3, 4, 0, 90, 0, 7}),
      Rtu({3, 6, 0, 2, 0, 99}),
      Rtu({3, 6, 0, 1, 0, 44}),
      Rtu({1, 3, 4, 0, 50, 0, 5}),
      Rtu({3, 3, 4, 0, 35, 0, 5}),
      Rtu({1, 0x83, 2}),
  };
  std::vector<std::string> written = f.Written();
  ASSERT_EQ(written.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(written.begin(), written.end() - 1), expected);
  EXPECT_EQ(written.back().substr(0, 4), "\x03\x11\x0E\x03"s);
  // The local buffer is left as it was.
  EXPECT_EQ(f.ctx.registers.hreg[2], 0);
}

TEST(MbsrvSim, FaultsOnALine) {
  struct Case {
    const char* words;
    std::vector<std::string> written;
    int64_t answerMs;  // when the first answer went out
    const char* simulated;
    int exceptions;
  } cases[] = {
      {" busy 100", {Rtu({1, 0x83, 6}), Rtu({1, 0x90, 6})}, 1000,
       "0 answers delayed, 2 busy, 0 dropped, 0 corrupted", 2},
      {" drop 100", {}, 0, "0 answers delayed, 0 busy, 2 dropped, 0 corrupted", 0},
      {" corrupt 100",
       {CodecOf(Framing::kRtu).damaged(std::vector<uint8_t>{1, 3, 2, 0, 0}, 0),
        CodecOf(Framing::kRtu).damaged(std::vector<uint8_t>{1, 16, 0, 2, 0, 1}, 0)},
       1000, "0 answers delayed, 0 busy, 0 dropped, 2 corrupted", 0},
      {" delay 50", {Rtu({1, 3, 2, 0, 0}), Rtu({1, 16, 0, 2, 0, 1})}, 1050,
       "2 answers delayed, 0 busy, 0 dropped, 0 corrupted", 0},
  };
  for (const Case& c : cases) {
    SimLine f;
    f.serial.ArriveAt(1000, Rtu({1, 3, 0, 1, 0, 1}));
    f.serial.ArriveAt(2000, Rtu({1, 16, 0, 2, 0, 1, 2, 0, 9}));
    EXPECT_EQ(f.Serve(c.words, 3000), Summary(2, c.exceptions, c.simulated)) << c.words;
    EXPECT_EQ(f.Written(), c.written) << c.words;
    if (!c.written.empty()) {
      EXPECT_EQ(f.serial.writes[0].first, c.answerMs) << c.words;
    }
  }
}

// con0: a tcp slave, unit 5, from 127.0.0.1:1502; clients connect to the
// listeners as each of them opens.
struct SimTcp : testing::LineFixture {
  SimTcp() {
    Run("set dev0 net eth0 1502");
    Run("set pro0 tcp 127.0.0.1 5");
    Run("set con0 dev0 pro0");
    Bind(ctx, 0);
    net.onListen = [this](const std::string&, uint16_t port) {
      auto plan = clients.find(port);
      if (plan == clients.end()) return;
      FakePeer* peer = net.ConnectClient("127.0.0.1", port);
      peer->onReceive = [this, port](FakePeer&, const std::string& all) {
        arrivals[port].push_back({clock.MonotonicMs(), all.size()});
      };
      connected[port] = peer;
      plan->second(*peer);
    };
  }
  std::string Serve(const std::string& words, int64_t escMs) {
    console.PressAt(escMs, kKeyEsc);
    return Run("mbsrv con0 sim" + words);
  }
  std::map<uint16_t, std::function<void(FakePeer&)>> clients;
  std::map<uint16_t, FakePeer*> connected;
  std::map<uint16_t, std::vector<std::pair<int64_t, size_t>>> arrivals;  // ms, bytes so far
};

std::string Read(uint16_t address, uint16_t count) {
  return {3, static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
          static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
}

TEST(MbsrvSim, ManyListenersInOneWaitWithDelayedAnswersInTheirOrder) {
  SimTcp f;
  // Port 1502: a write of the const and a read, sent together; port 1504 a
  // read of its own const meanwhile.
  f.clients[1502] = [](FakePeer& p) {
    p.Send(Mbap(1, "\x06\x00\x02\x00\x4D"s, 5) + Mbap(2, Read(2, 1), 5), 1000);
  };
  f.clients[1504] = [](FakePeer& p) { p.Send(Mbap(9, Read(2, 1), 0), 20'000); };
  EXPECT_EQ(f.Serve(" delay 40 ports 3", 500),
            "Listening on 127.0.0.1:1502-1504\n"
            "Requests: 3, exceptions: 0, clients: 2\n"
            "Simulated: 3 answers delayed, 0 busy, 0 dropped, 0 corrupted\n");
  EXPECT_EQ(f.connected[1502]->Received(),
            Mbap(1, "\x06\x00\x02\x00\x4D"s, 5) + Mbap(2, "\x03\x02\x00\x4D"s, 5));
  EXPECT_EQ(f.connected[1504]->Received(), Mbap(9, "\x03\x02\x00\x07"s, 0));
  // Each answer 40 ms after its request was taken; the second of port
  // 1502 only after the first had left; port 1504 served in between.
  using Arrival = std::pair<int64_t, size_t>;
  EXPECT_EQ(f.arrivals[1502], (std::vector<Arrival>{{41, 12}, {81, 23}}));
  EXPECT_EQ(f.arrivals[1504], (std::vector<Arrival>{{60, 11}}));
}

TEST(MbsrvSim, CorruptAnswersOverTcpAreCutShort) {
  SimTcp f;
  f.clients[1502] = [](FakePeer& p) { p.Send(Mbap(3, Read(1, 2), 5), 1000); };
  f.Serve(" corrupt 100", 100);
  EXPECT_EQ(f.connected[1502]->Received(), Mbap(3, "\x03\x04\x00"s, 5));
}

TEST(MbsrvSim, RefusedWords) {
  struct Case {
    const char* line;
    const char* out;
  } cases[] = {
      {"mbsrv con0 sim fast", "3rd parameter: units ports delay busy drop corrupt dead\n"},
      {"mbsrv con0 sim busy 5 busy 6",
       "5th parameter: units ports delay drop corrupt dead\n"},
      {"mbsrv con0 sim units", "Parameter(s) required!\n"},
      {"mbsrv con0 sim units 0-3", "4th parameter: 1-247\n"},
      {"mbsrv con0 sim units 5-3", "4th parameter: 1-247\n"},
      {"mbsrv con0 sim ports 0", "4th parameter: 1-1000\n"},
      {"mbsrv con0 sim busy 101", "4th parameter: 0-100\n"},
      {"mbsrv con0 sim drop x", "4th parameter: 0-100\n"},
      {"mbsrv con0 sim delay 80-50", "4th parameter: 0-60000\n"},
      {"mbsrv con0 sim units 1-4 dead 2,5", "6th parameter: 1-4\n"},
      {"mbsrv con0 sim dead 2", "4th parameter: 5\n"},
      {"mbsrv con0 sim ports 64035", "4th parameter: 1-1000\n"},
      {"mbsrv con1 sim", "con1 has no map.\n"},
  };
  for (const Case& c : cases) {
    SimTcp f;
    EXPECT_EQ(f.Run(c.line), c.out) << c.line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << c.line;
  }
  // The listeners must end at port 65535; ports needs a listener.
  SimTcp high;
  high.Run("set dev0 net eth0 65000");
  EXPECT_EQ(high.Run("mbsrv con0 sim ports 537"), "4th parameter: 1-536\n");
  EXPECT_EQ(high.ctx.lastResult, kFailure);
  SimLine line;
  EXPECT_EQ(line.Run("mbsrv con0 sim ports 2"), "ports takes a tcp or tls connection only.\n");
  EXPECT_EQ(line.ctx.lastResult, kFailure);
}

}  // namespace
}  // namespace quorvant
