// A transport whose peer is played by the test, with no port, no network and
// no program state: what the exchange sends is collected, and the reply a
// test gives arrives a given time later on the fake clock. And an observer
// that writes down what it hears.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/link/transport.h"
#include "testing/fake_clock.h"

namespace quorvant::testing {

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(FakeClock& clock, std::string where = "fake")
      : clock_(clock), where_(std::move(where)) {}

  // The reply to a request frame (empty: none), arriving `replyAfterUs`
  // after the request went out.
  std::function<std::string(std::string_view frame)> answer;
  int64_t replyAfterUs = 1000;
  bool refuse = false;  // Open fails as a refused port does
  std::vector<std::string> sent;

  const std::string& Where() const override { return where_; }
  LinkEnd Open(const ExchangeOptions&, NetError&) override {
    return refuse ? LinkEnd::kPortRefused : LinkEnd::kReplied;
  }
  LinkEnd Prepare(const Codec&, const ExchangeOptions&, ExchangeObserver&, NetError&) override {
    return LinkEnd::kReplied;
  }
  ReplyWait WaitForReply(const Codec& codec, const ExchangeOptions&, size_t,
                         int64_t deadlineUs) override;
  LinkEnd Finish(ReceiveEnd, NetError&) override { return LinkEnd::kReplied; }

  bool TransmitterReady() override { return true; }
  void Send(std::string_view frame) override;
  bool DataAvailable() override;
  uint8_t ReadByte() override;
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override;

 private:
  FakeClock& clock_;
  std::string where_;
  std::string incoming_;
  int64_t arrivesAtUs_ = INT64_MAX;
  std::optional<EventPace> pace_;
};

// Writes down every event, one word each ("begins", "sending 0103...", ...).
class RecordingObserver : public ExchangeObserver {
 public:
  void WaitBegins() override { events.push_back("begins"); }
  void Sending(std::string_view frame, const TrafficTag& tag) override;
  void Sent(std::string_view, const TrafficTag&) override { events.push_back("sent"); }
  void NotSent() override { events.push_back("not sent"); }
  void ReceivedByte(uint8_t) override { ++bytes; }
  void ReceiveEnded() override { events.push_back("ended"); }
  void Received(std::string_view frame, const TrafficTag& tag) override;
  std::vector<std::string> events;
  int bytes = 0;
};

}  // namespace quorvant::testing
