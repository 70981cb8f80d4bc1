// The internal slave (mbsrv) and the gateway (mbgw). One loop serves both
// framings; the framing only decides how a frame is read and built.
#include "modbus/slave.h"

#include <string>

#include "modbus/client.h"
#include "modbus/connection_cmds.h"
#include "modbus/device_port.h"
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// One write to the port holds at most this many bytes.
constexpr size_t kMaxFrame = 255;
// The longest requests a master sends here: a write of 125 registers is 259
// bytes in RTU and 519 characters in ASCII framing.
constexpr size_t kMaxRtuRequest = 259;
constexpr size_t kMaxAsciiRequest = 519;
constexpr int kQuietPassesEndingAFrame = 2;

// Reads one waiting key, if any; true when it is Esc. Other keys are dropped.
bool EscRead(Context& ctx) {
  return ctx.console.BreakKeyPressed() && ctx.console.ReadKey() == kKeyEsc;
}

// Waits without a time limit for the first byte, then collects bytes in 10 ms
// passes, taking every byte that has arrived (the first ones at once), until
// two passes in a row bring none. One quiet pass is not enough: a sender that
// pauses 10 ms after each byte (this program's own client does) leaves a pass
// empty now and then as the two clocks drift apart, which would cut its
// request in two. Nothing when Esc came first.
std::optional<std::string> ReceiveFrame(Context& ctx, size_t maxRequest) {
  while (!ctx.serial.DataAvailable()) {
    if (!ctx.console.BreakKeyPressed()) {
      ctx.clock.Delay(kPassMs);
    } else if (ctx.console.ReadKey() == kKeyEsc) {
      return std::nullopt;
    }
  }
  bool esc = false;
  std::string frame;
  int quietPasses = 0;
  for (;;) {
    quietPasses = ctx.serial.DataAvailable() ? 0 : quietPasses + 1;
    while (ctx.serial.DataAvailable() && frame.size() < maxRequest) {
      uint8_t b = ctx.serial.ReadByte();
      EchoReceived(ctx, b);
      frame += static_cast<char>(b);
    }
    esc = EscRead(ctx);
    if (esc || quietPasses >= kQuietPassesEndingAFrame || frame.size() >= maxRequest) break;
    ctx.clock.Delay(kPassMs);
  }
  if (EchoShown(ctx)) ctx.console.NewLine();
  if (esc) return std::nullopt;
  return frame;
}

// The port layer sends at most 255 bytes per call; a long ASCII answer goes
// out in pieces so that it is never cut.
void SendAnswer(Context& ctx, const std::string& frame) {
  if (!ctx.serial.TransmitterReady()) {
    Say(ctx, kErr27);
    return;
  }
  for (size_t at = 0; at < frame.size(); at += kMaxFrame)
    ctx.serial.WriteText(std::string_view(frame).substr(at, kMaxFrame));
  EchoSent(ctx, frame);
}

// Carries the request out against the target with the client of the framing:
// a read refreshes the local cells from the target, a write sends them to it.
void Forward(Context& ctx, Framing framing, const SlaveRequest& request, Station target) {
  ModbusTransaction(ctx, framing, static_cast<ModbusFunction>(request.function), target.protocol,
                    target.device, request.start, request.quantity);
}

// The connection's protocol and device, after checking that all three entries
// are set (each unset one prints its line).
std::optional<Station> ConnectionStation(Context& ctx, int connection) {
  bool ok = CheckEntrySet(ctx, EntryKind::kConnection, connection);
  const ConnectionEntry& c = ctx.tables.connections[connection];
  ok = CheckEntrySet(ctx, EntryKind::kProtocol, c.protocol) && ok;
  ok = CheckEntrySet(ctx, EntryKind::kDevice, c.device) && ok;
  if (!ok) return std::nullopt;
  return Station{c.protocol, c.device};
}

// The framing of a protocol type; nothing for tcp (and for an unknown type
// loaded from a settings file).
std::optional<Framing> FramingOf(const ProtocolEntry& protocol) {
  if (protocol.protocolType == 0) return Framing::kAscii;
  if (protocol.protocolType == 1) return Framing::kRtu;
  return std::nullopt;
}

// "con" and one digit 0..7, or the parameter line " con[0-7]".
std::optional<int> ConnectionOrReport(Context& ctx, int ordinal, const std::string& text) {
  int number = NumberAfterWord(text, kTableWords[2]);
  if (number >= 0) return number;
  SayParameter(ctx, ordinal, " con[0-7]");
  return std::nullopt;
}

bool OpenOwnPort(Context& ctx, const DeviceEntry& dev, SlavePort& port) {
  if (!port.open) port.open = OpenDevicePort(ctx, dev);
  return port.open;
}

void CloseOwnPort(Context& ctx, SlavePort& port) {
  if (port.open) ctx.serial.ClosePort();
  port.open = false;
}

}  // namespace

bool SlaveStep(Context& ctx, Framing framing, Station own, std::optional<Station> target,
               SlavePort& port) {
  const DeviceEntry& dev = ctx.tables.devices[own.device];
  if (!OpenOwnPort(ctx, dev, port)) return false;
  std::optional<std::string> frame =
      ReceiveFrame(ctx, framing == Framing::kAscii ? kMaxAsciiRequest : kMaxRtuRequest);
  if (!frame) {
    CloseOwnPort(ctx, port);
    return false;
  }

  std::optional<SlaveRequest> request = CheckRequest(framing, *frame);
  if (!request) return true;

  // Gateway writes store the master's data before the forward, so that the
  // target receives the master's values and not the cells' old contents.
  bool stored = false;
  if (target && ShouldForward(*request)) {
    StoreWrite(*request, ctx.registers);
    stored = true;
    CloseOwnPort(ctx, port);
    Forward(ctx, framing, *request, *target);
  }

  if (request->slaveAddress != ctx.tables.protocols[own.protocol].uid) return true;
  if (!OpenOwnPort(ctx, dev, port)) return false;
  if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, ctx.registers);
  SendAnswer(ctx, FrameAnswer(framing, request->slaveAddress, AnswerPdu(*request, ctx.registers)));
  return true;
}

bool SlaveDispatch(Context& ctx, int connection, SlavePort& port) {
  std::optional<Station> own = ConnectionStation(ctx, connection);
  if (!own) return false;
  std::optional<Framing> framing = FramingOf(ctx.tables.protocols[own->protocol]);
  if (!framing) return false;
  return SlaveStep(ctx, *framing, *own, std::nullopt, port);
}

bool GatewayDispatch(Context& ctx, int source, int target, SlavePort& port) {
  std::optional<Station> own = ConnectionStation(ctx, source);
  std::optional<Station> far = ConnectionStation(ctx, target);
  if (!own || !far) return false;
  // The forward always speaks the source's framing.
  std::optional<Framing> framing = FramingOf(ctx.tables.protocols[own->protocol]);
  if (!framing) return false;
  return SlaveStep(ctx, *framing, *own, far, port);
}

CommandResult CmdMbsrv(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::optional<int> connection = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!connection) return kFailure;
  SlavePort port;
  while (SlaveDispatch(ctx, *connection, port)) {
  }
  CloseOwnPort(ctx, port);
  return kSuccess;
}

CommandResult CmdMbgw(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty()) return Fail(ctx, kErr05);
  std::optional<int> source = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!source) return kFailure;
  std::optional<int> target = ConnectionOrReport(ctx, 2, args.p[2]);
  if (!target) return kFailure;
  SlavePort port;
  while (GatewayDispatch(ctx, *source, *target, port)) {
  }
  CloseOwnPort(ctx, port);
  return kSuccess;
}

}  // namespace quorvant
