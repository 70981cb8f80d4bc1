// The [mqtt] hosts list: parsed without reading past the text, written back
// in the same form.
#include "mqtt/broker_hosts.h"

#include <algorithm>
#include <charconv>

namespace quorvant {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only narrows the view and copies nothing. Text of blanks alone ends up empty, which EntryOf then
// refuses because a host name needs at least one character.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host name or an IPv4 address: letters, digits, '-', '_' and '.'.
bool IsHostName(std::string_view host) {
  return !host.empty() && host.size() <= kMaxBrokerHostBytes &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return IsAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

// What stands in the brackets: hex digits, ':' and '.' (an IPv4 tail), at
// least one ':', and perhaps a zone after '%' ("fe80::1%eth0").
bool IsIpv6(std::string_view address) {
  // Without a '%' this is npos, and substr(0, npos) then takes the whole address as `bare`.
  const size_t percent = address.find('%');
  const std::string_view bare = address.substr(0, percent);
  if (bare.find(':') == std::string_view::npos || address.size() > kMaxBrokerHostBytes)
    return false;
  if (!std::all_of(bare.begin(), bare.end(),
                   [](char c) { return IsHex(c) || c == ':' || c == '.'; }))
    return false;
  if (percent == std::string_view::npos) return true;
  // "::1%" has an empty zone and is refused; so is a second '%', which the zone's character set
  // lacks.
  const std::string_view zone = address.substr(percent + 1);
  return !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
    return IsAlnum(c) || c == '-' || c == '_' || c == '.';
  });
}

std::optional<int> PortOf(std::string_view text) {
  // Five characters hold the largest port, 65535, so what passes here cannot overflow the int;
  // "123456" already stops at this line.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit, so "1883x" parses as 1883 and is
  // caught by `end`. It takes no leading '+' but does take '-', which leaves "-1" to the range
  // check below.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Both branches store the host and leave in `rest` whatever follows it, so the port is read in one
// place. An empty `rest` keeps the default port.
std::optional<BrokerAddress> EntryOf(std::string_view entry, int defaultPort) {
  BrokerAddress address;
  address.port = defaultPort;
  std::string_view rest;
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = entry.substr(1, close - 1);
    if (!IsIpv6(inside)) return std::nullopt;
    address.host.assign(inside);
    rest = entry.substr(close + 1);
  } else {
    // The first ':' ends the host. A bare "::1" therefore has an empty host and is refused, and
    // "h:1:2" hands "1:2" to PortOf, which refuses it at the second ':'.
    const size_t colon = entry.find(':');
    const std::string_view host = entry.substr(0, colon);
    if (!IsHostName(host)) return std::nullopt;
    address.host.assign(host);
    if (colon != std::string_view::npos) rest = entry.substr(colon);
  }
  if (rest.empty()) return address;
  // Reached with something else only after a bracket, as in "[::1]x".
  if (rest.front() != ':') return std::nullopt;
  const std::optional<int> port = PortOf(rest.substr(1));
  if (!port) return std::nullopt;
  address.port = *port;
  return address;
}

}  // namespace

std::optional<std::vector<BrokerAddress>> ParseBrokerHosts(std::string_view text,
                                                           int defaultPort) {
  std::vector<BrokerAddress> hosts;
  for (;;) {
    const size_t comma = text.find(',');
    // Checked before the next entry is parsed: 16 entries are taken, and the start of a 17th
    // refuses the whole list.
    if (hosts.size() == kMaxBrokerHosts) return std::nullopt;
    std::optional<BrokerAddress> entry = EntryOf(Trimmed(text.substr(0, comma)), defaultPort);
    if (!entry) return std::nullopt;
    hosts.push_back(std::move(*entry));
    if (comma == std::string_view::npos) return hosts;
    // After a trailing comma the text is empty and the loop runs once more, so "a," fails on its
    // empty last entry.
    text.remove_prefix(comma + 1);
  }
}

std::string BrokerAddressText(const BrokerAddress& address) {
  // IsHostName allows no ':', so in a parsed entry a colon means IPv6. The port is written even
  // when it came from the default, so reading the text back does not depend on that default.
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string BrokerHostsText(std::span<const BrokerAddress> hosts) {
  std::string text;
  for (const BrokerAddress& address : hosts) {
    // Empty only before the first entry, since each entry adds at least ":" and its port.
    if (!text.empty()) text += ',';
    text += BrokerAddressText(address);
  }
  return text;
}

}  // namespace quorvant
