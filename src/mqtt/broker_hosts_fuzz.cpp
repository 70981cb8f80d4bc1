// The [mqtt] hosts list: any bytes are parsed without reading past them, and
// a list taken reads back the same from the text it is written as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mqtt/broker_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto hosts = ParseBrokerHosts(text, 1883);
  if (!hosts) return 0;
  if (hosts->empty() || hosts->size() > kMaxBrokerHosts) std::abort();
  for (const BrokerAddress& a : *hosts)
    if (a.host.empty() || a.port < 1 || a.port > 65535) std::abort();
  if (ParseBrokerHosts(BrokerHostsText(*hosts), 1) != hosts) std::abort();
  return 0;
}
