// The serial console commands: sercons (an interactive terminal on a serial
// device, logged to console.log), serread (collect received bytes) and
// serwrite (send one text). No Modbus framing is involved.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "modbus/commands/device_port.h"
#include "modbus/commands/echo.h"
#include "modbus/commands/entry_checks.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "values/checksum.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kMaxCollected = 255;

// Steps 1 to 4 of the device check: the serial device entry named by p1, or
// its one message line and nothing.
const DeviceEntry* SerialDeviceOrReport(Context& ctx, const std::string& p1) {
  int number = NumberAfterWord(p1, kTableWords[0]);
  if (number < 0) {
    SayParameter(ctx, 1, " dev[0-7]");
    return nullptr;
  }
  if (!CheckEntrySet(ctx, EntryKind::kDevice, number)) return nullptr;
  const DeviceEntry& dev = ctx.modbus.tables.devices[number];
  if (dev.deviceType != 1) {
    ctx.console.WriteLine(p1 + " is not a serial device!");
    return nullptr;
  }
  return &dev;
}

// console.log in the default folder, emptied, for one sercons run. Each byte
// handled is one write of its own, so that it is on disk even when the
// process is stopped by a signal. A byte the disk refuses (or every byte,
// when the file could not be created) is counted as lost, never half
// written, and the next one is tried again, so the log goes on when room
// returns; the loss is said once when the console ends.
class ConsoleLog {
 public:
  explicit ConsoleLog(Context& ctx) {
    std::string path = DefaultFolder(ctx) + "console.log";
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY,
                 0666);
    if (fd_ < 0) error_ = errno;
  }
  ~ConsoleLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  void Put(char b) {
    if (fd_ >= 0) {
      int error = AppendWhole(fd_, std::string_view(&b, 1));
      if (error == 0) return;
      error_ = error;
    }
    ++lost_;
  }

  // "Console log: 3 bytes lost: No space left on device." when any was lost.
  void ReportLoss(Context& ctx) const {
    if (lost_ == 0) return;
    Say(ctx, kDsk07, std::to_string(lost_) + ctx.Text(kDsk08) + ErrorText(error_) + ".");
  }

 private:
  int fd_ = -1;
  int error_ = 0;  // of the last failure: the open or a write
  uint64_t lost_ = 0;
};

// An idle sercons or serread sleeps until a key or a byte comes, in one wait
// on both.
void WaitForKeyOrByte(Context& ctx) {
  KeySource keys(ctx.console);
  WaitItem item{&keys, true, false};
  ctx.modbus.serial.WaitReceived(kLongestWaitUs, std::span<WaitItem>(&item, 1));
}

// The traffic log takes the bytes of the serial console as they pass, with
// no Modbus framing to describe.
void TracedReceived(Context& ctx, const DeviceEntry& dev, char b) {
  ctx.modbus.traffic.Record(Traffic::kReceived, dev.deviceName.Str(), Framing::kRtu, FrameRole::kRaw,
                     std::string_view(&b, 1));
}

}  // namespace

CommandResult CmdSercons(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  const DeviceEntry* dev = SerialDeviceOrReport(ctx, args.p[1]);
  if (!dev) return kFailure;
  ConsoleLog log(ctx);
  if (!OpenDevicePort(ctx, *dev)) return kFailure;
  Say(ctx, kMsg31);

  // Typed keys go out one at a time, each with the line's pause after it.
  SerialLink link(ctx.modbus.serial, true);
  const std::string where = dev->deviceName.Str();
  int lastKey = 0;
  while (lastKey != kKeyEsc) {
    bool busy = false;
    if (ctx.console.BreakKeyPressed()) {
      busy = true;
      lastKey = ctx.console.ReadKey();
      char c = static_cast<char>(lastKey);
      if (link.TransmitterReady()) {
        SendOnLink(ctx, link, std::string_view(&c, 1), {where}, SentEcho::kTyped);
        log.Put(c);
      } else {
        if (ctx.console.WhereX() > 1) ctx.console.NewLine();
        Say(ctx, kErr27);
      }
    }
    if (link.DataAvailable()) {
      busy = true;
      char b = static_cast<char>(link.ReadByte());
      ShowTypedByte(ctx, ctx.settings.receivedTextColor, b);
      log.Put(b);
      TracedReceived(ctx, *dev, b);
    }
    if (!busy) WaitForKeyOrByte(ctx);
  }
  ctx.console.NewLine();
  ctx.modbus.serial.ClosePort();
  ctx.console.NewLine();
  log.ReportLoss(ctx);
  return kSuccess;
}

CommandResult CmdSerread(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  const DeviceEntry* dev = SerialDeviceOrReport(ctx, args.p[1]);
  if (!dev) return kFailure;
  std::optional<int> target;
  if (!args.p[2].empty()) {
    target = VariableOrReport(ctx, args.p[2]);
    if (!target) return kFailure;
  }
  if (!OpenDevicePort(ctx, *dev)) return kFailure;
  Say(ctx, kMsg31);

  std::string text;
  int lastKey = 0;
  while (lastKey != kKeyEsc && text.size() < kMaxCollected) {
    bool busy = false;
    if (ctx.modbus.serial.DataAvailable()) {
      busy = true;
      char b = static_cast<char>(ctx.modbus.serial.ReadByte());
      ctx.console.TextColor(ctx.settings.receivedTextColor);
      if (ctx.settings.echoMode == kEchoOn) ctx.console.Write(std::string_view(&b, 1));
      if (ctx.settings.echoMode == kEchoHex) ctx.console.Write(HexEcho(std::string_view(&b, 1)));
      ctx.console.TextColor(ctx.settings.foregroundColor);
      text += b;
      TracedReceived(ctx, *dev, b);
      if (ctx.settings.echoMode == kEchoOn && b == '\r') ctx.console.Write("\r\n");
    }
    if (ctx.console.BreakKeyPressed()) {
      busy = true;
      lastKey = ctx.console.ReadKey();
    }
    if (!busy) WaitForKeyOrByte(ctx);
  }
  ctx.console.NewLine();
  if (target) {
    ctx.values.SetValue(*target, text);
  } else {
    ctx.console.WriteLine(text);
  }
  ctx.modbus.serial.ClosePort();
  return kSuccess;
}

CommandResult CmdSerwrite(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty()) return Fail(ctx, kErr05);
  const DeviceEntry* dev = SerialDeviceOrReport(ctx, args.p[1]);
  if (!dev) return kFailure;
  const std::string& p2 = args.p[2];
  std::string message = Unquote(p2);
  if (message.empty()) message = ctx.values.GetConstantValue(p2);
  if (message.empty()) message = ctx.values.GetVariableValue(p2);
  if (message.empty()) return Fail(ctx, kErr19, p2);
  if (!OpenDevicePort(ctx, *dev)) return kFailure;
  // Fast timing: the text in one write, without a pause after each byte.
  SerialLink link(ctx.modbus.serial, !FastTiming(ctx));
  if (!link.TransmitterReady()) {
    Say(ctx, kErr27);
    ctx.modbus.serial.ClosePort();
    return kFailure;
  }
  SendOnLink(ctx, link, message, {dev->deviceName.Str()}, SentEcho::kByModeLine);
  ctx.modbus.serial.ClosePort();
  return kSuccess;
}

}  // namespace quorvant
