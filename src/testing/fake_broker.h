// A broker played by the test: connects answered as scripted, publishes
// recorded and acknowledged at once or held, messages delivered on the
// subscriptions in force, the connection lost on demand. It has no
// descriptor: what it has to hand over shows as Holds(), and a session
// waits for it on the fake clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/broker.h"

namespace quorvant::testing {

class FakeClock;

class FakeBroker : public Broker {
 public:
  // How one connect goes.
  struct Answer {
    BrokerStatus atConnect;          // not ok: Connect fails so
    BrokerStatus atRead;             // not ok: the first read fails so (a refused TCP connect)
    std::optional<int> connack = 0;  // the broker's answer; nothing: it never answers
  };
  static Answer Accept() { return {}; }
  static Answer Refuse(int code) { return {{}, {}, code}; }
  static Answer Silent() { return {{}, {}, std::nullopt}; }
  static Answer FailAtConnect(BrokerStatus status) { return {std::move(status), {}, 0}; }
  static Answer FailAtRead(BrokerStatus status) { return {{}, std::move(status), 0}; }

  // One connect and what went over it.
  struct Connection {
    BrokerConnect options;
    int64_t atMs = 0;                        // on the fake clock
    std::vector<MqttMessage> published;      // as the broker took them, in order
    std::vector<std::string> subscriptions;  // in force
    bool disconnected = false;               // ended by a clean disconnect
  };

  explicit FakeBroker(FakeClock& clock) : clock_(clock) {}

  std::deque<Answer> answers;  // for the next connects, front first; then Accept
  bool holdAcks = false;       // QoS 1 publishes wait for Acknowledge
  // A broker of MQTT 3.1.1 only: an MQTT 5 connect is refused by its
  // protocol level (before any answer of `answers` is taken).
  bool only311 = false;
  // Subscriptions to these filters are refused (SUBACK 0x80).
  std::vector<std::string> refusedFilters;
  std::vector<Connection> connections;  // every connect, in order

  // Acknowledges up to `count` held publishes, oldest first.
  void Acknowledge(size_t count = SIZE_MAX);
  // The connection breaks: the next read finds it gone; what the broker had
  // not answered yet is never answered.
  void Lose();
  // A message on the subscriptions in force; false when none takes it.
  bool Deliver(const MqttMessage& message);
  // The topics published over connection `i`, in order.
  std::vector<std::string> Topics(size_t i) const;

  BrokerStatus Connect(const BrokerConnect& options, BrokerListener& listener) override;
  BrokerStatus Disconnect() override;
  void Close() override;
  BrokerStatus Publish(const MqttMessage& message, int& mid) override;
  BrokerStatus Subscribe(const std::string& filter, int qos, int& mid) override;
  BrokerStatus Unsubscribe(const std::string& filter) override;
  BrokerStatus Read() override;
  BrokerStatus Write() override;
  BrokerStatus Misc() override;
  int Fd() const override { return -1; }
  bool Open() const override { return open_; }
  bool WantsWrite() const override { return open_ && disconnecting_; }
  bool Holds() const override { return open_ && (!events_.empty() || lost_ || !failure_.ok()); }

 private:
  using Event = std::function<void()>;
  BrokerStatus Ended(BrokerStatus why);

  FakeClock& clock_;
  BrokerListener* listener_ = nullptr;
  bool open_ = false;
  bool lost_ = false;
  bool disconnecting_ = false;
  BrokerStatus failure_;       // what the next read fails with
  std::deque<Event> events_;   // handed over by the next read
  std::deque<int> held_;       // QoS 1 publishes not acknowledged yet
  int nextMid_ = 0;
};

}  // namespace quorvant::testing
