// The exchange loop of the Modbus master, shared by RTU and ASCII framing.
#include "modbus/client.h"

#include <algorithm>

#include "shell/report.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

struct FramingFunctions {
  std::string (*frame)(std::span<const uint8_t> message);
  std::optional<std::vector<uint8_t>> (*replyMessage)(std::string_view reply);
};

const FramingFunctions& FunctionsOf(Framing framing) {
  static const FramingFunctions kAscii{AsciiFrame, AsciiReplyMessage};
  static const FramingFunctions kRtu{RtuFrame, RtuReplyMessage};
  return framing == Framing::kAscii ? kAscii : kRtu;
}

// err29 .. err32 for the exception codes 1..4; other codes print nothing.
void ReportReply(Context& ctx, const ParsedReply& parsed, ModbusFunction function, int address) {
  switch (parsed.kind) {
    case ParsedReply::kValues:
      StoreReplyValues(ctx.registers, function, address, parsed.values);
      break;
    case ParsedReply::kException:
      if (parsed.exceptionCode >= 1 && parsed.exceptionCode <= 4)
        Say(ctx, static_cast<MessageId>(kErr29 + parsed.exceptionCode - 1));
      break;
    case ParsedReply::kMalformed:
      Say(ctx, kErr28);
      break;
    case ParsedReply::kAcknowledged:
    case ParsedReply::kUnrelated:
      break;
  }
}

}  // namespace

bool EchoShown(const Context& ctx) {
  return ctx.settings.echoMode == kEchoOn || ctx.settings.echoMode == kEchoHex;
}

void EchoSent(Context& ctx, std::string_view bytes) {
  ctx.console.TextColor(ctx.settings.transmittedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    ctx.console.Write(bytes);
  } else if (ctx.settings.echoMode == kEchoHex) {
    std::string hex;
    for (char c : bytes) hex += HexByte(static_cast<uint8_t>(c)) + " ";
    ctx.console.WriteLine(hex);
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

void EchoReceived(Context& ctx, uint8_t byte) {
  if (!EchoShown(ctx)) return;
  ctx.console.TextColor(ctx.settings.receivedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    char c = static_cast<char>(byte);
    ctx.console.Write(std::string_view(&c, 1));
  } else {
    ctx.console.Write(HexByte(byte) + " ");
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

std::string ReceiveReply(Context& ctx) {
  std::string reply;
  int idle = 0;
  int lastKey = -1;
  bool scanCodeNext = false;  // an extended key is 0 and then its scan code
  for (;;) {
    ctx.clock.Delay(kPassMs);
    if (ctx.serial.DataAvailable()) {
      idle = 0;
      uint8_t b = ctx.serial.ReadByte();
      EchoReceived(ctx, b);
      reply += static_cast<char>(b);
    } else {
      ++idle;
    }
    if (ctx.console.BreakKeyPressed()) {
      int key = ctx.console.ReadKey();
      lastKey = scanCodeNext ? -1 : key;
      scanCodeNext = !scanCodeNext && key == 0;
    }
    if (lastKey == kKeyEsc || reply.size() >= kMaxReplyBytes || idle >= kIdleLimit) break;
  }
  return reply;
}

bool ExchangeFrame(Context& ctx, const DeviceEntry& device, std::string_view frame,
                   std::string& reply) {
  reply.clear();
  const std::string name = device.deviceName.Str();
  if (!ctx.serial.OpenPort(name, device.baudRateIndex, device.dataBits, device.parityIndex,
                           device.stopBits)) {
    Say(ctx, kErr18, name);
    return false;
  }
  Say(ctx, kMsg31);
  if (ctx.serial.TransmitterReady()) {
    // The port takes 255 bytes per call; longer frames (writes of many
    // registers) go in pieces rather than cut short.
    for (size_t at = 0; at < frame.size(); at += kMaxWriteBytes)
      ctx.serial.WriteText(frame.substr(at, kMaxWriteBytes));
    EchoSent(ctx, frame);
  } else {
    Say(ctx, kErr27);
  }
  reply = ReceiveReply(ctx);
  if (EchoShown(ctx)) ctx.console.NewLine();
  ctx.serial.ClosePort();
  return true;
}

void ModbusTransaction(Context& ctx, Framing framing, ModbusFunction function, int protocol,
                       int device, int address, int count) {
  if (protocol < 0 || protocol >= kTableSize || device < 0 || device >= kTableSize) return;
  if (!RegisterBuffer::ValidAddress(address) || count < 1) return;
  count = std::min(count, kLastAddress - address + 1);
  const ProtocolEntry& pro = ctx.tables.protocols[protocol];
  const FramingFunctions& framingFunctions = FunctionsOf(framing);
  ModbusRequest request{static_cast<uint8_t>(pro.uid & 0xFF), function,
                        static_cast<uint16_t>(address), static_cast<uint16_t>(count)};
  std::string frame = framingFunctions.frame(BuildRequestMessage(request, ctx.registers));
  std::string reply;
  if (!ExchangeFrame(ctx, ctx.tables.devices[device], frame, reply)) return;
  auto message = framingFunctions.replyMessage(reply);
  if (!message) return;  // ASCII: not a frame at all
  ReportReply(ctx, ParseReply(*message, pro.uid, function), function, address);
}

}  // namespace quorvant
