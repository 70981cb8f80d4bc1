// The internal slave (mbsrv) and the gateway (mbgw). One loop serves both
// framings; the framing only decides how a frame is read and built.
#include "modbus/slave.h"

#include <string>

#include "modbus/client.h"
#include "modbus/connection_cmds.h"
#include "modbus/device_port.h"
#include "modbus/line_timing.h"
#include "modbus/receive.h"
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// The longest requests a master sends here: a write of 125 registers is 259
// bytes in RTU and 519 characters in ASCII framing.
constexpr size_t kMaxRtuRequest = 259;
constexpr size_t kMaxAsciiRequest = 519;

// Waits without a time limit for the first byte, then collects the request:
// in classic timing until two 10 ms passes in a row bring nothing, in fast
// timing until the length its function announces has arrived (or 3.5 quiet
// characters in RTU, a CR LF in ASCII). Nothing when Esc came first.
std::optional<std::string> ReceiveRequest(Context& ctx, Framing framing,
                                          const DeviceEntry& device) {
  SerialLink link(ctx.serial, !FastTiming(ctx));
  const bool rtu = framing == Framing::kRtu;
  const size_t cap = rtu ? kMaxRtuRequest : kMaxAsciiRequest;
  std::string frame;
  ReceiveEnd end;
  if (FastTiming(ctx)) {
    EventPace pace(ctx.clock, EventPace::kNoLimit,
                   rtu ? SilenceT35Us(device.baudRateIndex) : kAsciiGapUs);
    end = ReceiveFrame(ctx, link, pace, rtu ? RtuRequestExtent : AsciiExtent, cap, frame);
  } else {
    PolledRequestPace pace(ctx.clock);
    end = ReceiveFrame(ctx, link, pace, nullptr, cap, frame);
  }
  if (EchoShown(ctx) && !frame.empty()) ctx.console.NewLine();
  if (end == ReceiveEnd::kEsc) return std::nullopt;
  return frame;
}

// The answer goes out whole, paced in classic timing, in one write in fast
// timing, as soon as the request has been checked.
void SendAnswer(Context& ctx, const std::string& frame) {
  SerialLink link(ctx.serial, !FastTiming(ctx));
  if (!link.TransmitterReady()) {
    Say(ctx, kErr27);
    return;
  }
  link.Send(frame);
  EchoSent(ctx, frame);
}

// Carries the request out against the target in the target's own framing and
// on its own route: a read refreshes the local cells from the target, a write
// sends them to it.
void Forward(Context& ctx, const SlaveRequest& request, Station target) {
  ModbusTransaction(ctx, static_cast<ModbusFunction>(request.function), target.protocol,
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
  std::optional<std::string> frame = ReceiveRequest(ctx, framing, dev);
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
    Forward(ctx, *request, *target);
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
