// Fuzz target: the traffic log describes any bytes, in every framing and
// role, without reading past them.
#include <memory>
#include <string_view>

#include "modbus/link/traffic_log.h"

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto copy = std::make_unique<char[]>(size);
  std::copy(data, data + size, copy.get());
  std::string_view bytes(copy.get(), size);
  for (Framing framing : {Framing::kRtu, Framing::kAscii, Framing::kTcp})
    for (FrameRole role : {FrameRole::kRequest, FrameRole::kReply, FrameRole::kRaw})
      TrafficLine("t", Traffic::kReceived, "w", framing, role, bytes);
  return 0;
}
