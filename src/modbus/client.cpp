// The exchange loop of the Modbus master, shared by RTU and ASCII framing.
#include "modbus/client.h"

#include <algorithm>

#include "modbus/device_port.h"
#include "modbus/line_timing.h"
#include "modbus/receive.h"
#include "shell/report.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

// What differs between RTU and ASCII: wrapping a message for the line, and getting the message
// back out of the received text. An empty optional means no message could be taken from the reply.
struct FramingFunctions {
  std::string (*frame)(std::span<const uint8_t> message);
  std::optional<std::vector<uint8_t>> (*replyMessage)(std::string_view reply);
};

// The two tables are static, so the returned reference stays valid after the call.
const FramingFunctions& FunctionsOf(Framing framing) {
  static const FramingFunctions kAscii{AsciiFrame, AsciiReplyMessage};
  static const FramingFunctions kRtu{RtuFrame, RtuReplyMessage};
  return framing == Framing::kAscii ? kAscii : kRtu;
}

// err29 .. err32 for the exception codes 1..4; other codes print nothing.
void ReportReply(Context& ctx, const ParsedReply& parsed, ModbusFunction function, int address) {
  switch (parsed.kind) {
    case ParsedReply::kValues:
      // Values go to the cells from the request's start address on, in the table that the function
      // selects.
      StoreReplyValues(ctx.registers, function, address, parsed.values);
      break;
    case ParsedReply::kException:
      // The sum relies on err29 to err32 having consecutive ids: code 2 gives kErr29 + 1, which is
      // err30. The range check keeps other codes from selecting an unrelated message.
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

// Fast timing, before a request goes out: what is left of an earlier exchange
// would be read as this reply, and an RTU request waits for 3.5 quiet
// characters. False on Esc.
bool ClearLineForRequest(Context& ctx, Link& link, Framing framing, const DeviceEntry& device) {
  // Old bytes are dropped first for both framings; only RTU, which marks frames by silence, goes
  // on to wait.
  DropReceived(link);
  if (framing != Framing::kRtu) return true;
  return WaitForQuietLine(ctx, link, SilenceT35Us(device.baudRateIndex),
                          int64_t{ctx.settings.timeoutMs} * 1000);
}

// Collects the reply at one of two paces. Classic timing polls without an extent function, so the
// reply ends on idle passes, the cap or Esc. Fast timing also hands the loop a function that
// judges the extent of the frame from its bytes.
void ReceiveSerialReply(Context& ctx, Link& link, Framing framing, const DeviceEntry& device,
                        size_t requestBytes, std::string& reply) {
  const bool rtu = framing == Framing::kRtu;
  // ASCII carries each byte as two characters, so the RTU cap would cut long replies short.
  const size_t cap = rtu ? kMaxReplyBytes : kMaxAsciiReplyChars;
  if (!FastTiming(ctx)) {
    PolledReplyPace pace(ctx.clock);
    ReceiveFrame(ctx, link, pace, nullptr, cap, reply);
    return;
  }
  // The timeout runs from the end of the request on the wire.
  const int64_t onWire = static_cast<int64_t>(requestBytes) * CharacterUs(device.baudRateIndex);
  EventPace pace(ctx.clock, int64_t{ctx.settings.timeoutMs} * 1000 + onWire,
                 rtu ? SilenceT35Us(device.baudRateIndex) : kAsciiGapUs);
  ReceiveFrame(ctx, link, pace, rtu ? RtuReplyExtent : AsciiExtent, cap, reply);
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
    // The cast to uint8_t keeps a byte such as 0x83 from becoming negative where char is signed.
    for (char c : bytes) hex += HexByte(static_cast<uint8_t>(c)) + " ";
    ctx.console.WriteLine(hex);
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

// Called for single bytes as they arrive, so it writes no line end; ExchangeFrame adds one after
// the reply.
void EchoReceived(Context& ctx, uint8_t byte) {
  if (!EchoShown(ctx)) return;
  ctx.console.TextColor(ctx.settings.receivedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    char c = static_cast<char>(byte);
    // The view has an explicit length of 1, so a zero byte is written too instead of ending the
    // text.
    ctx.console.Write(std::string_view(&c, 1));
  } else {
    ctx.console.Write(HexByte(byte) + " ");
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

// Runs one exchange from opening to closing the port. True means only that the port was opened:
// after Esc or a timeout the reply may be empty or partial, and the caller has to parse it to
// know.
bool ExchangeFrame(Context& ctx, Framing framing, const DeviceEntry& device,
                   std::string_view frame, std::string& reply) {
  reply.clear();
  if (!OpenDevicePort(ctx, device)) return false;
  const bool fast = FastTiming(ctx);
  SerialLink link(ctx.serial, !fast);
  Say(ctx, kMsg31);
  // Esc while the line goes quiet ends the exchange before anything is sent.
  if (!fast || ClearLineForRequest(ctx, link, framing, device)) {
    if (link.TransmitterReady()) {
      link.Send(frame);
      EchoSent(ctx, frame);
    } else {
      Say(ctx, kErr27);
    }
    ReceiveSerialReply(ctx, link, framing, device, frame.size(), reply);
  }
  if (EchoShown(ctx)) ctx.console.NewLine();
  // Reached on every path once the port is open, Esc included, so the port is not left open
  // between exchanges.
  ctx.serial.ClosePort();
  return true;
}

// Checks the ranges, builds and frames the request, exchanges it, then parses the reply and stores
// or reports it. Nothing is returned: callers see the outcome on the console and in the registers.
void ModbusTransaction(Context& ctx, Framing framing, ModbusFunction function, int protocol,
                       int device, int address, int count) {
  if (protocol < 0 || protocol >= kTableSize || device < 0 || device >= kTableSize) return;
  if (!RegisterBuffer::ValidAddress(address) || count < 1) return;
  // Cuts the request at the last cell: with 9999 as the last address, a start of 9998 and a count
  // of 10 leave 2.
  count = std::min(count, kLastAddress - address + 1);
  const ProtocolEntry& pro = ctx.tables.protocols[protocol];
  const FramingFunctions& framingFunctions = FunctionsOf(framing);
  ModbusRequest request{static_cast<uint8_t>(pro.uid & 0xFF), function,
                        static_cast<uint16_t>(address), static_cast<uint16_t>(count)};
  // The registers are passed in because a write request takes its values from the local cells.
  std::string frame = framingFunctions.frame(BuildRequestMessage(request, ctx.registers));
  std::string reply;
  if (!ExchangeFrame(ctx, framing, ctx.tables.devices[device], frame, reply)) return;
  auto message = framingFunctions.replyMessage(reply);
  if (!message) return;  // ASCII: not a frame at all
  ReportReply(ctx, ParseReply(*message, pro.uid, function), function, address);
}

}  // namespace quorvant
