// The brokers a session may use in turn, as the [mqtt] hosts key writes them:
// HOST:PORT,HOST:PORT,... with an IPv6 address in brackets ([::1]:1883).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

struct BrokerAddress {
  std::string host;  // a name or an address, IPv6 without its brackets
  int port = 1883;
  bool operator==(const BrokerAddress&) const = default;
};

// More brokers than this in one list are refused: a failover tries each in
// turn, and a long list only lengthens the time to the back-off.
constexpr size_t kMaxBrokerHosts = 16;
constexpr size_t kMaxBrokerHostBytes = 253;  // the longest DNS name

// The list, blanks around each entry allowed; an entry without a port takes
// `defaultPort`. Nothing when an entry is empty or bad (a port out of
// 1-65535, an IPv6 address without brackets, a character no host name or
// address has) or when there are more than kMaxBrokerHosts.
std::optional<std::vector<BrokerAddress>> ParseBrokerHosts(std::string_view text,
                                                           int defaultPort);

// "host:1883", "[::1]:1883": an entry as the list writes it.
std::string BrokerAddressText(const BrokerAddress& address);
// The entries joined by ",", as the key writes them.
std::string BrokerHostsText(std::span<const BrokerAddress> hosts);

}  // namespace quorvant
