// Fuzz target: any reply, in any framing, for any read function and count,
// is judged without reading past it, and values come only for exactly the
// cells asked for.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "modbus/wire/poll_reply.h"

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const ModbusFunction kFunctions[] = {kReadCoils, kReadDiscreteInputs,
                                              kReadHoldingRegisters, kReadInputRegisters};
  const Framing framing = static_cast<Framing>(data[0] % 3);
  const ModbusFunction function = kFunctions[(data[0] / 3) % 4];
  const int cells = 1 + data[1] % 125;
  const int32_t uid = data[2];
  // A heap copy, so that a read past the reply is caught.
  const size_t n = size - 3;
  auto copy = std::make_unique<uint8_t[]>(n);
  std::copy(data + 3, data + size, copy.get());
  PollReply reply = ClassifyReply(framing, std::span<const uint8_t>(copy.get(), n), uid, function,
                                  cells);
  if (reply.kind == PollReply::kValues && reply.values.size() != static_cast<size_t>(cells))
    std::abort();
  if (reply.kind != PollReply::kValues && !reply.values.empty()) std::abort();
  return 0;
}
