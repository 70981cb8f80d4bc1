// The internal slave (mbsrv) and the gateway (mbgw). One step serves every
// framing and source; the framing only decides how a frame is read and built,
// the source how requests arrive and answers leave.
#include "modbus/exchange/slave.h"

#include <algorithm>
#include <string>

#include "modbus/link/receive.h"
#include "modbus/wire/line_timing.h"

namespace quorvant {

namespace {

// Classic timing: the silence that ends the bytes after an overlong frame.
constexpr int64_t kClassicQuietUs = 20'000;
// The longest wait for that silence on a line that never goes quiet.
constexpr int64_t kQuietLimitUs = 1'000'000;
// A delayed answer's wait while received bytes wait unread, a step at a time.
constexpr int64_t kDelayStepUs = 1'000;

class SerialSource : public RequestSource {
 public:
  SerialSource(SerialLine& line, Framing framing, const DeviceEntry& device, bool paced,
               ExchangeObserver& observer)
      : line_(line),
        framing_(framing),
        device_(device),
        where_(device.deviceName.Str()),
        paced_(paced),
        observer_(observer) {}
  ~SerialSource() override { ClosePort(); }

  Framing framing() const override { return framing_; }

  // A frame whose checksum fails (or that is longer than any request) is
  // counted and given on as an empty frame, which no step answers.
  std::optional<std::string> Next() override {
    if (!Resume()) return std::nullopt;
    counts_.served = true;
    bool overlong = false;
    std::optional<std::string> frame = ReceiveRequest(overlong);
    if (!frame) {
      ClosePort();
    } else if (!frame->empty()) {
      observer_.Received(*frame, {where_, framing_, FrameRole::kRequest});
      ++counts_.requests;
      if (overlong || !RequestChecksumOk(framing_, *frame)) {
        ++counts_.checksumErrors;
        frame->clear();
      }
    }
    return frame;
  }

  void Pause() override { ClosePort(); }

  bool Resume() override {
    if (!open_) open_ = line_.Open(device_, !paced_);
    return open_;
  }

  // The answer goes out whole, paced in classic timing, in one write in fast
  // timing, as soon as the request has been checked (or its delay is over).
  void Answer(uint8_t unit, const std::vector<uint8_t>& pdu, const AnswerFault& fault) override {
    SerialLink link(line_.Port(), paced_);
    if (fault.delayUs > 0 && !Delay(link, fault.delayUs)) return;
    if (!link.TransmitterReady()) {
      observer_.NotSent();
      return;
    }
    std::string frame;
    if (fault.damaged) {
      std::vector<uint8_t> message{unit};
      message.insert(message.end(), pdu.begin(), pdu.end());
      frame = CodecOf(framing_).damaged(message, 0);
    } else {
      frame = FrameAnswer(framing_, unit, pdu);
    }
    const TrafficTag tag{where_, framing_, FrameRole::kReply};
    observer_.Sending(frame, tag);
    link.Send(frame);
    observer_.Sent(frame, tag);
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++counts_.exceptions;
  }

  SlaveCounts Counts() const override { return counts_; }

 private:
  // Waits without a time limit for the first byte, then collects the
  // request: in classic timing until two 10 ms passes in a row bring
  // nothing, in fast timing until the length its function announces has
  // arrived with a CRC that matches there (or 3.5 quiet characters in RTU, a
  // CR LF in ASCII). A frame that reaches the cap is dropped with what
  // follows it until the line is quiet (`overlong` is set). Nothing when the
  // user broke off first.
  std::optional<std::string> ReceiveRequest(bool& overlong) {
    SerialLink link(line_.Port(), paced_);
    const Codec& codec = CodecOf(framing_);
    const int64_t gapUs = codec.lineGapUs(device_.baudRateIndex);
    Clock& clock = line_.LineClock();
    std::string frame;
    ReceiveEnd end;
    if (!paced_) {
      EventPace pace(clock, EventPace::kNoLimit, gapUs,
                     codec.timedByLine ? codec.requestExtent : nullptr);
      end = ReceiveFrame(link, pace, codec.requestExtent, codec.requestCap, frame, observer_);
    } else {
      PolledRequestPace pace(clock);
      end = ReceiveFrame(link, pace, nullptr, codec.requestCap, frame, observer_);
    }
    if (!frame.empty()) observer_.ReceiveEnded();
    overlong = end == ReceiveEnd::kCap;
    if (overlong && !WaitForQuietLine(clock, link, paced_ ? kClassicQuietUs : gapUs,
                                      kQuietLimitUs, clock.MonotonicUs(), observer_))
      end = ReceiveEnd::kEsc;
    if (end == ReceiveEnd::kEsc) return std::nullopt;
    return frame;
  }

  // Waits `us` with the line left as it is (what arrives meanwhile stays for
  // the next request); false when the user broke off.
  bool Delay(Link& link, int64_t us) {
    Clock& clock = line_.LineClock();
    CancelItems cancel(observer_);
    const int64_t until = clock.MonotonicUs() + us;
    for (int64_t now = clock.MonotonicUs(); now < until; now = clock.MonotonicUs()) {
      if (observer_.Cancelled()) return false;
      // A wait for bytes ends at once while some wait unread: then in steps.
      if (link.DataAvailable())
        clock.DelayUs(std::min<int64_t>(until - now, kDelayStepUs));
      else
        link.WaitReceived(until - now, cancel.Items());
    }
    return !observer_.Cancelled();
  }

  void ClosePort() {
    if (open_) line_.Port().ClosePort();
    open_ = false;
  }

  SerialLine& line_;
  Framing framing_;
  DeviceEntry device_;
  std::string where_;
  bool paced_;
  ExchangeObserver& observer_;
  bool open_ = false;
  SlaveCounts counts_;
};

}  // namespace

std::unique_ptr<RequestSource> MakeSerialSource(SerialLine& line, Framing framing,
                                                const DeviceEntry& device, bool paced,
                                                ExchangeObserver& observer) {
  return std::make_unique<SerialSource>(line, framing, device, paced, observer);
}

namespace {

// A request to the devices of a model: each answers from its own cells.
SlaveEnd ModelStep(RequestSource& source, const SlaveRequest& request, bool broadcast,
                   const std::string& projectName, DeviceModel& model) {
  if (broadcast) {
    if (request.exceptionCode == kNoException) model.Broadcast(source.Port(), request);
    return SlaveEnd::kGoOn;
  }
  const DeviceTurn turn = model.Turn(source.Port(), request);
  if (turn.cells == nullptr) return SlaveEnd::kGoOn;
  if (!source.Resume()) return SlaveEnd::kPortRefused;
  std::vector<uint8_t> pdu;
  if (turn.exception != kNoException) {
    pdu = {static_cast<uint8_t>(request.function | kExceptionFlag), turn.exception};
  } else {
    if (request.exceptionCode == kNoException) StoreWrite(request, *turn.cells);
    pdu = AnswerPdu(request, *turn.cells, SlaveIdentity{turn.unit, projectName});
  }
  source.Answer(request.slaveAddress, pdu, turn.fault);
  return SlaveEnd::kGoOn;
}

}  // namespace

SlaveEnd SlaveStep(RequestSource& source, RegisterBuffer& registers, int32_t ownUid,
                   const std::string& projectName, const Forward& forward, DeviceModel* model) {
  if (!source.Resume()) return SlaveEnd::kPortRefused;
  std::optional<std::string> frame = source.Next();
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
  if (model) return ModelStep(source, *request, broadcast, projectName, *model);

  // Gateway writes store the master's data before the forward, so that the
  // target receives the master's values and not the cells' old contents.
  bool stored = false;
  if (forward && ShouldForward(*request)) {
    StoreWrite(*request, registers);
    stored = true;
    source.Pause();
    ModbusRequest r{0, static_cast<ModbusFunction>(request->function), request->start,
                    request->quantity};
    r.andMask = request->value;
    r.orMask = request->orMask;
    r.writeAddress = request->writeStart;
    r.writeCount = request->writeQuantity;
    forward(r);
  }

  if (broadcast) {
    if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, registers);
    return SlaveEnd::kGoOn;
  }
  if (!source.Addressed(request->slaveAddress, ownUid)) return SlaveEnd::kGoOn;
  if (!source.Resume()) return SlaveEnd::kPortRefused;
  if (request->exceptionCode == kNoException && !stored) StoreWrite(*request, registers);
  const SlaveIdentity identity{static_cast<uint8_t>(ownUid & 0xFF), projectName};
  source.Answer(request->slaveAddress, AnswerPdu(*request, registers, identity), {});
  return SlaveEnd::kGoOn;
}

}  // namespace quorvant
