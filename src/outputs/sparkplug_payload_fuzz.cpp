// Payloads from the broker (commands to the node and the devices): any bytes
// are decoded within the bounds, and a payload decoded, encoded and decoded
// again is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "outputs/sparkplug_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto payload = DecodeSpbPayload(bytes);
  if (!payload) return 0;
  if (payload->metrics.size() > kMaxSpbMetrics) std::abort();
  for (const SpbMetric& m : payload->metrics) {
    if (m.name.size() > kMaxSpbTextBytes) std::abort();
    if (auto* s = std::get_if<std::string>(&m.value); s && s->size() > kMaxSpbTextBytes)
      std::abort();
    SpbValueText(m.value);
  }
  auto again = DecodeSpbPayload(EncodeSpbPayload(*payload));
  if (!again || again->metrics.size() != payload->metrics.size() || again->seq != payload->seq)
    std::abort();
  for (size_t i = 0; i < payload->metrics.size(); ++i) {
    const SpbMetric& a = payload->metrics[i];
    const SpbMetric& b = again->metrics[i];
    if (a.name != b.name || a.alias != b.alias || a.type != b.type || a.historical != b.historical)
      std::abort();
  }
  return 0;
}
