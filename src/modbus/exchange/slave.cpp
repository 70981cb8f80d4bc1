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

// Classic timing: the silence that ends the bytes after an overlong frame.
constexpr int64_t kClassicQuietUs = 20'000;
// The longest wait for that silence on a line that never goes quiet.
constexpr int64_t kQuietLimitUs = 1'000'000;

// Waits without a time limit for the first byte, then collects the request:
// in classic timing until two 10 ms passes in a row bring nothing, in fast
// timing until the length its function announces has arrived with a CRC that
// matches there (or 3.5 quiet characters in RTU, a CR LF in ASCII). A frame
// that reaches the cap is dropped with what follows it until the line is
// quiet (`overlong` is set). Nothing when Esc came first.
std::optional<std::string> ReceiveRequest(Context& ctx, Framing framing,
                                          const DeviceEntry& device, bool& overlong) {
  const bool fast = FastTiming(ctx);
  SerialLink link(ctx.serial, !fast);
  const Codec& codec = CodecOf(framing);
  const int64_t gapUs = codec.lineGapUs(device.baudRateIndex);
  std::string frame;
  ReceiveEnd end;
  if (fast) {
    EventPace pace(ctx.clock, EventPace::kNoLimit, gapUs,
                   codec.timedByLine ? codec.requestExtent : nullptr);
    end = ReceiveFrame(ctx, link, pace, codec.requestExtent, codec.requestCap, frame);
  } else {
    PolledRequestPace pace(ctx.clock);
    end = ReceiveFrame(ctx, link, pace, nullptr, codec.requestCap, frame);
  }
  if (EchoShown(ctx) && !frame.empty()) ctx.console.NewLine();
  overlong = end == ReceiveEnd::kCap;
  if (overlong && !WaitForQuietLine(ctx, link, fast ? gapUs : kClassicQuietUs, kQuietLimitUs,
                                    ctx.clock.MonotonicUs()))
    end = ReceiveEnd::kEsc;
  if (end == ReceiveEnd::kEsc) return std::nullopt;
  return frame;
}

class SerialSource : public RequestSource {
 public:
  SerialSource(Framing framing, const DeviceEntry& device) : framing_(framing), device_(device) {}
  ~SerialSource() override { ClosePort(); }

  Framing framing() const override { return framing_; }

  // A frame whose checksum fails (or that is longer than any request) is
  // counted and given on as an empty frame, which no step answers.
  std::optional<std::string> Next(Context& ctx) override {
    ctx_ = &ctx;
    if (!Resume(ctx)) return std::nullopt;
    served_ = true;
    bool overlong = false;
    std::optional<std::string> frame = ReceiveRequest(ctx, framing_, device_, overlong);
    if (!frame) {
      ClosePort();
    } else if (!frame->empty()) {
      ctx.traffic.Record(Traffic::kReceived, device_.deviceName.Str(), framing_,
                         FrameRole::kRequest, *frame);
      ++requests_;
      if (overlong || !RequestChecksumOk(framing_, *frame)) {
        ++checksumErrors_;
        frame->clear();
      }
    }
    return frame;
  }

  void Pause(Context& ctx) override {
    ctx_ = &ctx;
    ClosePort();
  }

  bool Resume(Context& ctx) override {
    ctx_ = &ctx;
    if (!open_) open_ = OpenPortOf(ctx, device_);
    return open_;
  }

  // The answer goes out whole, paced in classic timing, in one write in fast
  // timing, as soon as the request has been checked.
  void Answer(Context& ctx, uint8_t unit, const std::vector<uint8_t>& pdu) override {
    SerialLink link(ctx.serial, !FastTiming(ctx));
    if (!TransmitterReadyOrReport(ctx, link)) return;
    const std::string where = device_.deviceName.Str();
    SendOnLink(ctx, link, FrameAnswer(framing_, unit, pdu), {where, framing_, FrameRole::kReply});
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++exceptions_;
  }

  // "Requests: 12, exceptions: 1, checksum errors: 2", once the line has
  // been served.
  void Finish(Context& ctx) override {
    if (!served_) return;
    ctx.console.Write(ctx.Text(kTcp11) + std::to_string(requests_));
    ctx.console.Write(ctx.Text(kTcp12) + std::to_string(exceptions_));
    ctx.console.WriteLine(ctx.Text(kSrv01) + std::to_string(checksumErrors_));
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
  bool served_ = false;  // the port was open for a request at least once
  Context* ctx_ = nullptr;
  uint64_t requests_ = 0, exceptions_ = 0, checksumErrors_ = 0;
};

// Carries the request out against the target in the target's own framing and
// on its own route: a read refreshes the local cells from the target, a write
// sends them to it (22 its masks; 23 both).
void Forward(Context& ctx, const SlaveRequest& r, Station target) {
  ModbusRequest request{0, static_cast<ModbusFunction>(r.function), r.start, r.quantity};
  request.andMask = r.value;
  request.orMask = r.orMask;
  request.writeAddress = r.writeStart;
  request.writeCount = r.writeQuantity;
  RequestTransaction(ctx, request, target.protocol, target.device);
}

}  // namespace

std::unique_ptr<RequestSource> MakeSerialSource(Framing framing, const DeviceEntry& device) {
  return std::make_unique<SerialSource>(framing, device);
}

SlaveEnd SlaveStep(Context& ctx, RequestSource& source, int32_t ownUid,
                   std::optional<Station> target) {
  if (!source.Resume(ctx)) return SlaveEnd::kPortRefused;
  std::optional<std::string> frame = source.Next(ctx);
  if (!frame) return SlaveEnd::kEnded;
  // A serial source has checked the checksum already (and counted the frames
  // that failed it); a TCP frame carries none.
  std::optional<SlaveRequest> request =
      CheckRequest(source.framing(), *frame, ChecksumPolicy::kIgnore);
  if (!request) return SlaveEnd::kGoOn;
  // A broadcast carries its write out and is not answered; a read or a
  // function that writes nothing is of no use without an answer.
  const bool broadcast = IsBroadcast(source.framing(), *request);
  if (broadcast && !CarriedOutOnBroadcast(*request)) return SlaveEnd::kGoOn;

  // Gateway writes store the master's data before the forward, so that the
  // target receives the master's values and not the cells' old contents.
  bool stored = false;
  if (target && ShouldForward(*request)) {
    StoreWrite(*request, ctx.registers);
    stored = true;
    source.Pause(ctx);
    Forward(ctx, *request, *target);
  }

  if (broadcast) {
    if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, ctx.registers);
    return SlaveEnd::kGoOn;
  }
  if (!source.Addressed(request->slaveAddress, ownUid)) return SlaveEnd::kGoOn;
  if (!source.Resume(ctx)) return SlaveEnd::kPortRefused;
  if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, ctx.registers);
  const SlaveIdentity identity{static_cast<uint8_t>(ownUid & 0xFF), ctx.tables.projectName};
  source.Answer(ctx, request->slaveAddress, AnswerPdu(*request, ctx.registers, identity));
  return SlaveEnd::kGoOn;
}

}  // namespace quorvant
