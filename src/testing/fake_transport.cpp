// The fake transport and the recording observer.
#include "testing/fake_transport.h"

#include "values/checksum.h"

namespace quorvant::testing {

// Plays the transport of an exchange on the fake clock. Send asks the test's `answer` for a reply
// and sets its arrival time, DataAvailable and ReadByte hold the bytes back until then, and
// WaitReceived moves the clock towards it. The observer keeps frames as text in the order heard.
ReplyWait FakeTransport::WaitForReply(const Codec& codec, const ExchangeOptions&, size_t,
                                      int64_t deadlineUs) {
  pace_.emplace(clock_, deadlineUs - clock_.MonotonicUs(), EventPace::kNoLimit);
  return {*pace_, codec.replyExtent};
}

void FakeTransport::Send(std::string_view frame) {
  sent.emplace_back(frame);
  std::string reply = answer ? answer(frame) : std::string();
  if (reply.empty()) return;
  incoming_ += reply;
  arrivesAtUs_ = clock_.MonotonicUs() + replyAfterUs;
}

bool FakeTransport::DataAvailable() {
  return !incoming_.empty() && clock_.MonotonicUs() >= arrivesAtUs_;
}

uint8_t FakeTransport::ReadByte() {
  // A 0 may also be a real byte, so only DataAvailable tells the two apart.
  if (!DataAvailable()) return 0;
  const uint8_t b = static_cast<uint8_t>(incoming_[0]);
  incoming_.erase(0, 1);
  return b;
}

bool FakeTransport::WaitReceived(int64_t timeoutUs, std::span<WaitItem>) {
  if (DataAvailable()) return true;
  const int64_t now = clock_.MonotonicUs();
  // With a reply due in 1000 us, a timeout of 400 moves the clock by 400 and returns false; a
  // further 600 reaches it.
  const int64_t until =
      incoming_.empty() ? now + timeoutUs : std::min(arrivesAtUs_, now + timeoutUs);
  clock_.AdvanceUs(std::max<int64_t>(0, until - now));
  return DataAvailable();
}

void RecordingObserver::Sending(std::string_view frame, const TrafficTag& tag) {
  events.push_back("sending " + std::string(tag.where) + " " + HexPairs(frame));
}

void RecordingObserver::Received(std::string_view frame, const TrafficTag& tag) {
  events.push_back("received " + std::string(tag.where) + " " + HexPairs(frame));
}

}  // namespace quorvant::testing
