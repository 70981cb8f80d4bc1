// read, write and copy over TCP streams of the in-memory network: Modbus TCP
// frames with counting transaction ids, one kept connection per endpoint,
// replies set aside when they answer something else, and every way a stream
// fails. RTU carried over TCP to the host a net device names.
#include <gtest/gtest.h>

#include "testing/serial_test_support.h"
#include "values/checksum.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakePeer;
using testing::Mbap;
using testing::Rtu;

// Runs client commands against fake peers that answer through callbacks on a simulated clock.
// TcpLine fills the tables by commands and opens two endpoints. A test then installs the peer's
// behaviour before the first command that connects, since the hook takes effect when a connection
// is made. Checks compare the bytes a peer received, the register cells and the number of
// connections, which shows whether one was kept or replaced. The line below starts the output of a
// command that got its connection.
const std::string kPress = "Press <Esc> to break receiving.\n";

// con0: Modbus TCP to 127.0.0.1:1502, unit 0. con1: RTU over TCP to
// 127.0.0.1:1503 (a serial device server), unit 7.
struct TcpLine : testing::LineFixture {
  TcpLine() {
    // For Modbus TCP the device gives only the port, and the host comes from the protocol entry.
    // For RTU over TCP, dev1 gives both.
    Run("set dev0 net eth0 1502");
    Run("set pro0 tcp 127.0.0.1");
    Run("set con0 dev0 pro0");
    Run("set dev1 net 127.0.0.1 1503");
    Run("set pro1 rtu 7");
    Run("set con1 dev1 pro1");
    net.Serve("127.0.0.1", 1502);
    net.Serve("127.0.0.1", 1503);
  }
  // Every request gets `answer(request)` after `afterUs`.
  void Answer(std::function<std::string(const std::string&)> answer, int64_t afterUs = 500) {
    // The callbacks take copies, because they run long after this function has returned. A peer
    // hands over everything received on its connection so far, not just the newest request, so
    // answers have to look for the last frame.
    net.onConnect = [answer, afterUs](FakePeer& peer) {
      peer.onReceive = [answer, afterUs](FakePeer& p, const std::string& all) {
        p.Send(answer(all), afterUs);
      };
    };
  }
};

// The last request the peer saw, found by the length fields.
std::string LastFrame(const std::string& all) {
  size_t at = 0, last = 0;
  // The length field sits in bytes 4 and 5 and counts what follows the first six bytes. With a
  // 12-byte read and a 15-byte write, the walk goes 0, 12, 27 and the last start is 12.
  while (at + 6 <= all.size()) {
    last = at;
    at += 6 + (static_cast<uint8_t>(all[at + 4]) << 8 | static_cast<uint8_t>(all[at + 5]));
  }
  return all.substr(last);
}

// The transaction id is in the first two bytes, high byte first. At least one frame must have been
// received.
uint16_t LastTid(const std::string& all) {
  std::string f = LastFrame(all);
  return static_cast<uint16_t>(static_cast<uint8_t>(f[0]) << 8 | static_cast<uint8_t>(f[1]));
}

TEST(TcpClient, ReadsAndWritesOverOneKeptConnectionWithCountingIds) {
  TcpLine f;
  f.Answer([](const std::string& all) {
    // Byte 7 is the function code, after the seven header bytes. A read gets two cells, 7 and 258,
    // and anything else the confirmation of a one-cell write.
    return Mbap(LastTid(all), LastFrame(all)[7] == 3 ? "\x03\x04\x00\x07\x01\x02"s
                                                     : "\x10\x00\x05\x00\x01"s);
  });
  EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress);
  EXPECT_EQ(f.ctx.registers.hreg[1], 7);
  EXPECT_EQ(f.ctx.registers.hreg[2], 258);
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  f.ctx.registers.hreg[5] = 0x1234;
  EXPECT_EQ(f.Run("write con0 hreg 5"), kPress);
  ASSERT_EQ(f.net.peers.size(), 1u);
  EXPECT_EQ(f.net.connects, std::vector<std::string>{"127.0.0.1:1502"});
  // The ids run on from one command to the next over the same connection. A single cell is written
  // with function 16 unless the command says otherwise.
  EXPECT_EQ(f.net.peers[0]->Received(),
            Mbap(1, "\x03\x00\x01\x00\x02"s) + Mbap(2, "\x10\x00\x05\x00\x01\x02\x12\x34"s));
  EXPECT_EQ(f.serial.opens, 0);
}

TEST(TcpClient, EchoShowsTheWholeFramesAndTheUnitIdIsTheProtocolsUid) {
  TcpLine f;
  f.Run("set pro0 tcp 127.0.0.1 17");
  f.Run("echo hex");
  f.Answer([](const std::string& all) { return Mbap(LastTid(all), "\x83\x02"s, 17); });
  // The unit 17 shows as 11 in both frames. The reply's length 3 counts the unit and the two
  // exception bytes.
  EXPECT_EQ(f.Run("read con0 hreg 1"),
            kPress + "00 01 00 00 00 06 11 03 00 01 00 01 \n00 01 00 00 00 03 11 83 02 \n" +
                "Modbus error: illegal data address.\n");
}

TEST(TcpClient, SingleWritesAndDiagnosticsGoOverTheStream) {
  TcpLine f;
  // Unit 2 echoes every request; the others keep silent.
  f.Answer([](const std::string& all) {
    const std::string frame = LastFrame(all);
    return frame[6] == 2 ? frame : ""s;
  });
  f.Run("set pro0 tcp 127.0.0.1 2");
  f.ctx.registers.hreg[5] = 0x1234;
  f.ctx.registers.hreg[6] = 0x0056;
  EXPECT_EQ(f.Run("write con0 hreg 5 2 single"), kPress);
  // With "single", each cell goes out as a function 6 frame with its own id, instead of one write
  // for both.
  EXPECT_EQ(f.net.peers[0]->Received(), Mbap(1, "\x06\x00\x05\x12\x34"s, 2) +
                                            Mbap(2, "\x06\x00\x06\x00\x56"s, 2));
  // The 0.500 ms is the 500 microseconds Answer waits by default.
  EXPECT_EQ(f.Run("mbping con0 1"), kPress +
                                        "Ping of unit 2 with return query data (function 8):\n"
                                        "1: reply in 0.500 ms\n1 sent, 1 answered, 0 lost\n"
                                        "Round trip min/mean/max: 0.500/0.500/0.500 ms\n");
  // A silent unit is no message of its own: the scan counts it and goes on
  // over a new connection.
  EXPECT_EQ(f.Run("scan con0 1 3"), kPress + "Unit 2 answers.\nAnswered: 1 of 3 tried.\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  // A unit that keeps silent costs the connection, so the scan has to connect again. The exact
  // number is left open.
  EXPECT_GE(f.net.connects.size(), 2u);
}

TEST(TcpClient, DiagnosticsOverRtuCarriedByTcp) {
  TcpLine f;
  // A serial device server passes the unit's echo of return query data on.
  f.Answer([](const std::string& all) { return all.substr(all.size() - 8); });
  EXPECT_EQ(f.Run("mbping con1 1"), kPress +
                                        "Ping of unit 7 with return query data (function 8):\n"
                                        "1: reply in 0.500 ms\n1 sent, 1 answered, 0 lost\n"
                                        "Round trip min/mean/max: 0.500/0.500/0.500 ms\n");
  EXPECT_EQ(f.net.peers[0]->Received(), Rtu({7, 8, 0, 0, 0, 1}));
}

TEST(TcpClient, RepliesToSomethingElseAreSetAside) {
  TcpLine f;
  f.Answer([](const std::string& all) {
    const uint16_t t = LastTid(all);
    // The replies differ from the request in transaction id, protocol id, unit and function, in
    // that order, and only the fifth fits. Each carries its own number as the value, so the cell
    // tells which one was accepted.
    return Mbap(t + 1, "\x03\x02\x00\x01"s) + Mbap(t, "\x03\x02\x00\x02"s, 0, 1) +
           Mbap(t, "\x03\x02\x00\x03"s, 9) + Mbap(t, "\x04\x02\x00\x04"s) +
           Mbap(t, "\x03\x02\x00\x05"s);
  });
  EXPECT_EQ(f.Run("read con0 hreg 1"), kPress);
  EXPECT_EQ(f.ctx.registers.hreg[1], 5);
}

TEST(TcpClient, StreamFailuresFailTheCommandAndCloseTheConnection) {
  struct Case {
    const char* what;
    std::function<void(FakePeer&, const std::string&)> peer;
    std::string out;
    CommandResult result;
  } cases[] = {
      {"no reply in time", [](FakePeer&, const std::string&) {},
       "No reply in time from 127.0.0.1:1502\n", kFailure},
      {"closed in the middle of a reply",
       [](FakePeer& p, const std::string& all) {
         // Nine of the reply's 13 bytes: the header and the first two bytes after it.
         p.Send(Mbap(LastTid(all), "\x03\x04\x00\x07\x01\x02"s).substr(0, 9));
         p.Close();
       },
       "Connection closed by the peer: 127.0.0.1:1502\n", kFailure},
      {"a length out of range",
       [](FakePeer& p, const std::string&) { p.Send("\x00\x01\x00\x00\x01\x00\x00\x03"s); },
       "Modbus telegram parsing error!\n", kSuccess},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so that connections and transaction ids start anew.
    TcpLine f;
    f.Run("timing classic");  // TCP is timed by the timeout whatever the serial timing
    f.net.onConnect = [&c](FakePeer& peer) { peer.onReceive = c.peer; };
    const int64_t start = f.clock.MonotonicMs();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + c.out) << c.what;
    // A malformed length is reported as a parsing error and leaves the result at success, while a
    // timeout or a closed stream is a failure.
    EXPECT_EQ(f.ctx.lastResult, c.result) << c.what;
    EXPECT_LE(f.clock.MonotonicMs() - start, 1000) << c.what;
    EXPECT_TRUE(f.net.peers[0]->ProgramClosed()) << c.what;
    // No part of a broken reply reaches the cells.
    EXPECT_EQ(f.ctx.registers.hreg[1], 0) << c.what;
    // This read meets the same misbehaving peer. It only has to show that the failed connection is
    // not used again.
    f.Run("read con0 hreg 1 2");
    EXPECT_EQ(f.net.peers.size(), 2u) << c.what;  // connected anew
  }
}

TEST(TcpClient, ConnectFailuresNameTheEndpoint) {
  struct Case {
    NetError error;
    const char* out;
  } cases[] = {
      {NetError::kRefused, "Connection refused: 127.0.0.1:1502\n"},
      {NetError::kUnreachable, "Host unreachable: 127.0.0.1:1502\n"},
      {NetError::kTimedOut, "Connection timed out: 127.0.0.1:1502\n"},
      {NetError::kUnknownHost, "Unknown host: 127.0.0.1:1502\n"},
      {NetError::kFailed, "Cannot connect to 127.0.0.1:1502\n"},
  };
  for (const Case& c : cases) {
    TcpLine f;
    f.net.Refuse("127.0.0.1", 1502, c.error);
    f.ctx.registers.hreg[1] = 3;
    // The copy has a reading and a writing half. Each tries to connect and reports for itself, so
    // the message appears twice, and without the line about Esc.
    EXPECT_EQ(f.Run("copy con0 hreg con0 hreg 1"), std::string(c.out) + c.out);
    EXPECT_EQ(f.ctx.lastResult, kFailure);
  }
}

TEST(TcpClient, ChangedTablesCloseTheConnections) {
  TcpLine f;
  f.Answer([](const std::string& all) { return Mbap(LastTid(all), "\x03\x02\x00\x01"s); });
  f.Run("read con0 hreg 1");
  f.Run("get pro0");
  // Showing an entry leaves the connection open.
  EXPECT_FALSE(f.net.peers[0]->ProgramClosed());
  // Changing any table entry closes it, even one that con0 does not use.
  f.Run("set pro3 rtu 1");
  EXPECT_TRUE(f.net.peers[0]->ProgramClosed());
  f.Run("read con0 hreg 1");
  f.Run("reset dev5");
  // A reset does the same to the second connection, which the read before it had opened.
  EXPECT_TRUE(f.net.peers[1]->ProgramClosed());
}

TEST(TcpClient, RtuOverTcpGoesToTheHostTheDeviceNames) {
  TcpLine f;
  f.net.onConnect = [](FakePeer& peer) {
    peer.onReceive = [](FakePeer& p, const std::string&) {
      // The reply is split after its byte count, and the last four bytes come later. The pause
      // must not be taken for the end of the frame.
      p.Send(Rtu({7, 3, 2, 0, 9}).substr(0, 3), 100);
      p.Send(Rtu({7, 3, 2, 0, 9}).substr(3), 5000);
    };
  };
  EXPECT_EQ(f.Run("read con1 hreg 4"), kPress);
  EXPECT_EQ(f.net.connects, std::vector<std::string>{"127.0.0.1:1503"});
  // The stream carries the plain RTU frame with its checksum and no TCP header in front.
  EXPECT_EQ(f.net.peers[0]->Received(), Rtu({7, 3, 0, 4, 0, 1}));
  EXPECT_EQ(f.ctx.registers.hreg[4], 9);
}

TEST(TcpClient, WhatAPeerSendsUnaskedIsNoReply) {
  // Sent on connecting, and a flood between two reads: neither is taken for
  // the reply, and the flood does not hold the read (at most 64 KiB of it are
  // dropped; what follows is read and refused as a reply).
  TcpLine f;
  std::string flood(100'000, '\x55');
  f.net.onConnect = [&](FakePeer& peer) {
    peer.Send(Rtu({7, 3, 2, 0, 1}));
    peer.onReceive = [](FakePeer& p, const std::string&) { p.Send(Rtu({7, 3, 2, 0, 9}), 100); };
  };
  EXPECT_EQ(f.Run("read con1 hreg 4"), kPress);
  EXPECT_EQ(f.ctx.registers.hreg[4], 9);
  f.net.peers[0]->Send(flood);
  EXPECT_EQ(f.Run("read con1 hreg 5"), kPress + "Modbus telegram parsing error!\n");
  EXPECT_EQ(f.ctx.registers.hreg[5], 0);
}

TEST(TcpClient, SetTakesAUnitIdThatGetShows) {
  testing::Fixture f;
  // The largest unit id is 255, and a refused value fails the command.
  EXPECT_EQ(f.Run({"set pro1 tcp 127.0.0.1 256"}), "4th parameter: 0-255\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  // As long as no unit id has been stored, get leaves its line out.
  EXPECT_EQ(f.Run({"set pro1 tcp 127.0.0.1", "get pro1"}),
            "pro1:\n protocol:   tcp\n IP address: 127.0.0.1\n");
  EXPECT_EQ(f.Run({"var u 255", "set pro1 tcp 127.0.0.1 $u", "get pro1"}),
            "pro1:\n protocol:   tcp\n IP address: 127.0.0.1\n device UID: 255\n");
  // Without a unit id the stored one stays, as the tables keep every field.
  EXPECT_EQ(f.Run({"set pro1 rtu 9", "set pro1 tcp 127.0.0.1", "get pro1"}),
            "pro1:\n protocol:   tcp\n IP address: 127.0.0.1\n device UID: 9\n");
}

}  // namespace
}  // namespace quorvant
