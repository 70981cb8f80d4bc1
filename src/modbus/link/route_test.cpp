// Routes: the framing of the protocol entry and the transport under it, for
// a master and for a slave's own side.
#include "modbus/link/route.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

#include "modbus/link/connections.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

TEST(Route, TransportAndFramingAreChosenApart) {
  testing::Fixture f;
  f.Run({"set dev0 net eth0 1502", "set pro0 tcp 10.0.0.9", "set dev1 net 10.0.0.7 4001",
         "set pro1 rtu 7", "set dev2 ser COM1 9600 8 n 1", "set pro2 ascii 3"});
  struct Case {
    int protocol, device;
    Framing framing;
    TransportKind master, served;
    std::string host;  // of the master's stream
  };
  const Case cases[] = {
      {0, 0, Framing::kTcp, TransportKind::kStream, TransportKind::kStream, "10.0.0.9"},
      {1, 1, Framing::kRtu, TransportKind::kStream, TransportKind::kSerialLine, "10.0.0.7"},
      {2, 2, Framing::kAscii, TransportKind::kSerialLine, TransportKind::kSerialLine, ""},
      {1, 2, Framing::kRtu, TransportKind::kSerialLine, TransportKind::kSerialLine, ""},
  };
  for (const Case& c : cases) {
    auto master = RouteOf(f.ctx.modbus.tables, c.protocol, c.device);
    auto served = ServedRouteOf(f.ctx.modbus.tables, c.protocol, c.device);
    ASSERT_TRUE(master && served) << c.protocol;
    EXPECT_EQ(master->framing, c.framing);
    EXPECT_EQ(served->framing, c.framing);
    EXPECT_EQ(master->transport, c.master) << c.protocol << c.device;
    EXPECT_EQ(served->transport, c.served) << c.protocol << c.device;
    if (c.master == TransportKind::kStream) {
      EXPECT_EQ(master->endpoint.host, c.host);
      EXPECT_EQ(master->endpoint.kind, StreamKind::kPlain);
    }
  }
  EXPECT_EQ(RouteOf(f.ctx.modbus.tables, 0, 0)->endpoint.port, 1502);
  EXPECT_FALSE(RouteOf(f.ctx.modbus.tables, 8, 0));
  EXPECT_FALSE(ServedRouteOf(f.ctx.modbus.tables, 0, -1));
  f.ctx.modbus.tables.protocols[3].protocolType = 9;  // as a loaded file may carry it
  EXPECT_FALSE(RouteOf(f.ctx.modbus.tables, 3, 0));
}

// The word a protocol entry's type is set by names the codec it chooses, as
// the scan's lines show it.
TEST(Route, CodecCarriesTheWordOfItsProtocolType) {
  for (unsigned type = 0; type < std::size(kProtocolWords); ++type) {
    ProtocolEntry protocol;
    protocol.protocolType = static_cast<uint8_t>(type);
    auto framing = FramingOf(protocol);
    ASSERT_TRUE(framing) << type;
    // tls carries tcp's framing (MBAP) inside TLS: its codec is tcp's.
    const std::string_view word = kProtocolWords[type];
    EXPECT_EQ(CodecOf(*framing).word, word == "tls" ? "tcp" : word) << type;
  }
}

}  // namespace
}  // namespace quorvant
