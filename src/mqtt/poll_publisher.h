// The broker as an output of a poll: each poll's values go to
// PREFIX/CON/NAME one message a value, or as one JSON message to PREFIX/CON;
// with `changes` only what changed since it was last published goes, and
// everything once a minute. Write requests arrive on PREFIX/CON/NAME/set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "modbus/wire/poll_reply.h"
#include "mqtt/mqtt_session.h"
#include "shell/clock.h"

namespace quorvant {

// One value of a poll: its name, its text, or the failure that left it out
// ("no answer").
struct PolledValue {
  std::string name;
  std::string text;
  bool failed = false;
};

struct PollPublishOptions {
  bool json = false;
  bool changes = false;
  int qos = 1;
  bool retain = true;
};

// A failed read as the broker's subscribers read it: fixed words, never
// translated, for programs to match ("no answer", "exception 2", "malformed").
std::string BrokerFailureText(const PollReply& reply);

// The words that may follow "mqtt" in a poll, in any order, each once.
struct MqttPollWords {
  bool json = false;
  bool changes = false;
  bool set = false;  // take write requests
  int periodMs = 1000;  // the poll's period ("every"), the write requests' turn
};
// Reads those words from `next(0)`, `next(1)`, ... (the parameters after
// "mqtt"); how many it took.
int TakeMqttPollWords(const std::function<const std::string&(int)>& next, MqttPollWords& words);

class PollPublisher {
 public:
  // Everything is published again after this long, changed or not.
  static constexpr int64_t kFullEveryMs = 60'000;

  // Messages go to `send` (the session's Publish in the program).
  using Send = std::function<void(MqttMessage)>;
  PollPublisher(Send send, std::string base, PollPublishOptions options)
      : send_(std::move(send)), base_(std::move(base)), o_(options) {}

  // Publishes one poll; `nowMs` is the monotonic time of its start.
  void Publish(const LocalTime& at, std::span<const PolledValue> values, int64_t nowMs);
  // A point's value read back after a write, published (as a JSON message
  // of one value with `json`) and remembered.
  void PublishValue(const LocalTime& at, const std::string& name, const std::string& text);
  // The reason a write request was refused, to PREFIX/CON/NAME/error (never
  // retained: it answers one request).
  void PublishError(const std::string& name, const std::string& reason);

  // The filter of the write requests, and the base they are under.
  std::string SetFilter() const { return base_ + "/+/set"; }
  const std::string& Base() const { return base_; }

 private:
  bool Due(const PolledValue& value) const;

  Send send_;
  std::string base_;
  PollPublishOptions o_;
  std::map<std::string, std::string> last_;  // what each name last went out as
  int64_t lastFullMs_ = 0;
  bool published_ = false;
};

}  // namespace quorvant
