// The line's port: the line's own device name, the echo dropped before the
// reply (and a reply that is not the echo kept whole), RS-485 refused.
#include "site/line_port.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant {
namespace {

struct Rs485Port : testing::FakeSerialPort {
  bool Rs485(int before, int after) override {
    asked = {before, after};
    return takes;
  }
  bool takes = true;
  std::pair<int, int> asked{-1, -1};
};

std::string ReadAll(SerialPort& port) {
  std::string got;
  while (port.DataAvailable()) got += static_cast<char>(port.ReadByte());
  return got;
}

TEST(LinePort, OpensTheLinesOwnLongName) {
  auto fake = std::make_unique<testing::FakeSerialPort>();
  testing::FakeSerialPort& f = *fake;
  SiteLine line;
  line.port = "/tmp/pytest-of-root/pytest-12/line0/a";
  LinePort port(std::move(fake), line);
  ASSERT_TRUE(port.OpenPort("/tmp/pytest-of-", 3, 8, 0, 1));
  EXPECT_EQ(f.lastName, line.port);
}

TEST(LinePort, DropsTheEchoBeforeTheReply) {
  struct Case {
    bool echo;
    std::string heard, reply;
  };
  const std::string request = "\x01\x03\x00\x01\x00\x02";
  for (const Case& c : std::vector<Case>{
           {true, request + "\x01\x03\x04", "\x01\x03\x04"},  // echo, then the reply
           {true, "\x01\x83\x02", "\x83\x02"},  // the echo cut short: the rest is the reply
           {false, request, request},           // no echo asked: all of it is read
       }) {
    auto fake = std::make_unique<testing::FakeSerialPort>();
    testing::FakeSerialPort& f = *fake;
    SiteLine line;
    line.port = "/dev/ttyS9";
    line.echo = c.echo;
    LinePort port(std::move(fake), line);
    ASSERT_TRUE(port.OpenPort("", 3, 8, 0, 1));
    port.WriteFrame(request);
    f.Receive(c.heard);
    EXPECT_EQ(ReadAll(port), c.reply) << c.echo << " " << c.heard.size();
    EXPECT_FALSE(port.WaitReceived(0, {}));
  }
}

TEST(LinePort, Rs485ModeOrNoOpen) {
  for (const bool takes : {true, false}) {
    auto fake = std::make_unique<Rs485Port>();
    Rs485Port& f = *fake;
    f.takes = takes;
    SiteLine line;
    line.port = "/dev/ttyS9";
    line.rs485 = true;
    line.rtsBeforeUs = 200;
    line.rtsAfterUs = 1500;
    LinePort port(std::move(fake), line);
    EXPECT_EQ(port.OpenPort("", 3, 8, 0, 1), takes);
    EXPECT_EQ(f.asked, std::make_pair(200, 1500));
    EXPECT_EQ(f.open, takes);  // refused: closed again, nothing sent
    EXPECT_EQ(port.Rs485Refused(), !takes);
  }
}

}  // namespace
}  // namespace quorvant
