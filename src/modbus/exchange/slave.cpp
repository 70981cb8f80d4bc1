// The internal slave (mbsrv) and the gateway (mbgw). One step serves every
// framing and source; the framing only decides how a frame is read and built,
// the source how requests arrive and answers leave.
#include "modbus/exchange/slave.h"

#include <string>

#include "modbus/exchange/client.h"
#include "modbus/link/device_port.h"
#include "modbus/link/receive.h"
#include "modbus/wire/line_timing.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// Waits without a time limit for the first byte, then collects the request:
// in classic timing until two 10 ms passes in a row bring nothing, in fast
// timing until the length its function announces has arrived (or 3.5 quiet
// characters in RTU, a CR LF in ASCII). Nothing when Esc came first.
std::optional<std::string> ReceiveRequest(Context& ctx, Framing framing,
                                          const DeviceEntry& device) {
  SerialLink link(ctx.serial, !FastTiming(ctx));
  const Codec& codec = CodecOf(framing);
  std::string frame;
  ReceiveEnd end;
  if (FastTiming(ctx)) {
    EventPace pace(ctx.clock, EventPace::kNoLimit, codec.lineGapUs(device.baudRateIndex),
                   codec.timedByLine ? codec.requestExtent : nullptr);
    end = ReceiveFrame(ctx, link, pace, codec.requestExtent, codec.requestCap, frame);
  } else {
    PolledRequestPace pace(ctx.clock);
    end = ReceiveFrame(ctx, link, pace, nullptr, codec.requestCap, frame);
  }
  if (EchoShown(ctx) && !frame.empty()) ctx.console.NewLine();
  if (end == ReceiveEnd::kEsc) return std::nullopt;
  return frame;
}

class SerialSource : public RequestSource {
 public:
  SerialSource(Framing framing, const DeviceEntry& device) : framing_(framing), device_(device) {}
  ~SerialSource() override { ClosePort(); }

  Framing framing() const override { return framing_; }

  std::optional<std::string> Next(Context& ctx) override {
    ctx_ = &ctx;
    if (!Resume(ctx)) return std::nullopt;
    std::optional<std::string> frame = ReceiveRequest(ctx, framing_, device_);
    if (!frame) {
      ClosePort();
    } else if (!frame->empty()) {
      ctx.traffic.Record(Traffic::kReceived, device_.deviceName.Str(), framing_,
                         FrameRole::kRequest, *frame);
    }
    return frame;
  }

  void Pause(Context& ctx) override {
    ctx_ = &ctx;
    ClosePort();
  }

  bool Resume(Context& ctx) override {
    ctx_ = &ctx;
    if (!open_) open_ = OpenDevicePort(ctx, device_);
    return open_;
  }

  // The answer goes out whole, paced in classic timing, in one write in fast
  // timing, as soon as the request has been checked.
  void Answer(Context& ctx, uint8_t unit, const std::vector<uint8_t>& pdu) override {
    SerialLink link(ctx.serial, !FastTiming(ctx));
    if (!TransmitterReadyOrReport(ctx, link)) return;
    const std::string where = device_.deviceName.Str();
    SendOnLink(ctx, link, FrameAnswer(framing_, unit, pdu), {where, framing_, FrameRole::kReply});
  }

 private:
  // The context of the last call: the destructor closes the port it opened.
  void ClosePort() {
    if (open_ && ctx_ != nullptr) ctx_->serial.ClosePort();
    open_ = false;
  }

  Framing framing_;
  const DeviceEntry& device_;
  bool open_ = false;
  Context* ctx_ = nullptr;
};

// Carries the request out against the target in the target's own framing and
// on its own route: a read refreshes the local cells from the target, a write
// sends them to it.
void Forward(Context& ctx, const SlaveRequest& request, Station target) {
  ModbusTransaction(ctx, static_cast<ModbusFunction>(request.function), target.protocol,
                    target.device, request.start, request.quantity);
}

}  // namespace

std::unique_ptr<RequestSource> MakeSerialSource(Framing framing, const DeviceEntry& device) {
  return std::make_unique<SerialSource>(framing, device);
}

bool SlaveStep(Context& ctx, RequestSource& source, int32_t ownUid,
               std::optional<Station> target) {
  std::optional<std::string> frame = source.Next(ctx);
  if (!frame) return false;
  std::optional<SlaveRequest> request =
      CheckRequest(source.framing(), *frame, ChecksumPolicy::kIgnore);
  if (!request) return true;

  // Gateway writes store the master's data before the forward, so that the
  // target receives the master's values and not the cells' old contents.
  bool stored = false;
  if (target && ShouldForward(*request)) {
    StoreWrite(*request, ctx.registers);
    stored = true;
    source.Pause(ctx);
    Forward(ctx, *request, *target);
  }

  if (!source.Addressed(request->slaveAddress, ownUid)) return true;
  if (!source.Resume(ctx)) return false;
  if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, ctx.registers);
  const SlaveIdentity identity{static_cast<uint8_t>(ownUid & 0xFF), ctx.tables.projectName};
  source.Answer(ctx, request->slaveAddress, AnswerPdu(*request, ctx.registers, identity));
  return true;
}

}  // namespace quorvant
