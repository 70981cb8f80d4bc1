// libFuzzer target: any reply to a diagnostic request, in every framing, is
// classified and parsed (device identification pages, server id reports)
// without reading past it, and what the parsers give stays inside it.
#include <cstdlib>
#include <memory>

#include "modbus/wire/diag_frames.h"

using namespace quorvant;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Framing framing = static_cast<Framing>(data[0] % 3);
  const uint8_t function = data[1];
  // A heap copy of exactly the reply's size, so that a read past it is caught.
  auto copy = std::make_unique<uint8_t[]>(size - 2);
  std::copy(data + 2, data + size, copy.get());
  std::span<const uint8_t> message(copy.get(), size - 2);

  DiagReply reply = ClassifyReply(framing, message, message.empty() ? 0 : message[0], function);
  Check(reply.fields.size() + 2 <= message.size() || reply.fields.empty());
  ReturnsQueryData(reply, 0x1234);
  TextOrHex(reply.fields);
  if (auto page = ParseDeviceIdPage(reply.fields)) {
    size_t total = 6;
    for (const auto& object : page->objects) total += 2 + object.second.size();
    Check(total <= reply.fields.size());
  }
  if (auto report = ParseServerId(reply.fields)) {
    size_t total = report->serverId.size() + report->additional.size() + (report->running ? 1 : 0);
    Check(!report->serverId.empty() && total + 1 <= reply.fields.size());
  }
  // The parsers also see raw bytes, whatever a classification would say.
  ParseDeviceIdPage(message);
  ParseServerId(message);
  return 0;
}
