// Write requests from the broker: any topic and payload bytes are parsed
// without reading past them, and what they yield keeps its promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mqtt/mqtt_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  // The first byte splits the rest into a topic and a payload.
  if (size == 0) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  std::string_view topic(reinterpret_cast<const char*>(data + 1), split);
  std::string_view payload(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  const std::string_view whole(reinterpret_cast<const char*>(data), size);

  if (auto name = SetTopicName(topic, "quorvant/default/con0")) {
    if (name->empty() || name->find('/') != std::string::npos) std::abort();
    if (topic != "quorvant/default/con0/" + *name + "/set") std::abort();
  }
  if (auto value = SetPayloadNumber(payload))
    if (!std::isfinite(*value)) std::abort();
  const std::string quoted = JsonQuoted(payload);
  for (char c : quoted)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  // A spool record reads back as the message it was made of.
  if (auto m = MessageOfSpoolRecord(whole)) {
    if (SpoolRecordOf(m->topic, m->payload, m->qos, m->retain) != whole) std::abort();
  }
  const std::string under = TopicUnder("quorvant/default", topic);
  if (PublishableTopic(under) && under.find_first_of("+#") != std::string::npos) std::abort();
  return 0;
}
