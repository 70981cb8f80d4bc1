// The [mqtt] hosts list: what it takes, what it refuses, and that what it
// writes reads back the same.
#include "mqtt/broker_hosts.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

using Hosts = std::vector<BrokerAddress>;

TEST(BrokerHosts, TakesNamesAddressesAndBracketedIpv6) {
  const struct {
    const char* text;
    Hosts hosts;
  } cases[] = {
      {"a.plant:1883,b.plant:1884", {{"a.plant", 1883}, {"b.plant", 1884}}},
      {" 10.0.0.1:1 , node-2 ", {{"10.0.0.1", 1}, {"node-2", 8883}}},
      {"[::1]:1883,[fe80::1%eth0]", {{"::1", 1883}, {"fe80::1%eth0", 8883}}},
      {"[::ffff:127.0.0.1]:65535", {{"::ffff:127.0.0.1", 65535}}},
  };
  for (const auto& c : cases) {
    const auto hosts = ParseBrokerHosts(c.text, 8883);
    ASSERT_TRUE(hosts) << c.text;
    EXPECT_EQ(*hosts, c.hosts) << c.text;
    // Reads back with a default port of 1 where the first parse had 8883: "node-2" comes out equal
    // only if its port was written into the text.
    EXPECT_EQ(ParseBrokerHosts(BrokerHostsText(*hosts), 1), c.hosts) << c.text;
  }
  EXPECT_EQ(BrokerHostsText(*ParseBrokerHosts("[::1]:5,h:6", 1)), "[::1]:5,h:6");
}

TEST(BrokerHosts, RefusesWhatNoBrokerAddressIs) {
  std::string many;
  // The loop includes i == kMaxBrokerHosts, so the list is h0 to h16, 17 entries and one too many.
  for (size_t i = 0; i <= kMaxBrokerHosts; ++i) many += (i ? ",h" : "h") + std::to_string(i);
  const std::string tooLong(kMaxBrokerHostBytes + 1, 'a');
  // Strings with a length rather than char pointers, so the entry with a NUL inside keeps all its
  // 5 bytes and is not cut to "ho".
  const std::string cases[] = {
      "",          "a,,b",     "a,",          "::1:1883",   "[::1",       "[]:1",
      "[1.2.3.4]", "[::1]x",   "[::1]:",      "h:0",        "h:65536",    "h:+1",
      "h:1883x",   "h:123456", "h:1:2",       "a b:1",      "a/b",        "h:-1",
      "[::g]",     "[::1%]",   std::string("ho\0st", 5), many,         tooLong,      "h :1",
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParseBrokerHosts(text, 1883)) << text;
  // Cutting at the last comma drops h16 and leaves exactly 16 entries, the most that is taken.
  std::string most = many.substr(0, many.rfind(','));
  EXPECT_EQ(ParseBrokerHosts(most, 1)->size(), kMaxBrokerHosts);
}

}  // namespace
}  // namespace quorvant
