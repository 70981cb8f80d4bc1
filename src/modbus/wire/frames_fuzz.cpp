// Fuzz target: any received reply, in either framing, for any function and
// start address, is parsed and stored without reading past the reply or
// writing past the register buffer.
#include <cstdlib>
#include <memory>

#include "modbus/wire/frames.h"

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const ModbusFunction kFunctions[] = {kReadCoils,          kReadDiscreteInputs,
                                              kReadHoldingRegisters, kReadInputRegisters,
                                              kWriteCoils,         kWriteHoldingRegisters,
                                              kMaskWriteRegister,  kReadWriteRegisters};
  static auto* buffer = new RegisterBuffer();
  const ModbusFunction function = kFunctions[data[0] % 8];
  const int address = (data[1] << 8 | data[2]) % 10001;
  const int32_t uid = data[3];
  // Heap copies, so that a read past the reply is caught.
  auto copy = std::make_unique<char[]>(size - 4);
  std::copy(data + 4, data + size, copy.get());
  std::string_view reply(copy.get(), size - 4);
  const int cells = 1 + (data[1] % 2 ? data[2] : data[2] % 125);
  for (auto message : {RtuReplyMessage(reply), AsciiReplyMessage(reply)}) {
    if (!message) continue;
    ReplyVerdict parsed = ParseReply(*message, uid, function, cells);
    if (parsed.kind != ReplyVerdict::kValues) continue;
    int stored = StoreReplyValues(*buffer, function, address, parsed.values);
    int room = address >= 1 ? kLastAddress - address + 1 : 0;
    if (stored > room || stored > static_cast<int>(parsed.values.size())) std::abort();
  }
  const uint16_t count = static_cast<uint16_t>(1 + data[1] % 125);
  auto request = BuildRequestMessage({static_cast<uint8_t>(uid), function,
                                      static_cast<uint16_t>(address), count}, *buffer);
  if (request.size() < 6) std::abort();
  return 0;
}
