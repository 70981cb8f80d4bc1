// The broker as an output of a poll: each poll's values go to
// PREFIX/CON/NAME one message a value, or as one JSON message to PREFIX/CON;
// with `changes` only what changed since it was last published goes, and
// everything once a minute. Write requests arrive on PREFIX/CON/NAME/set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
  std::string unit{};  // empty: none
  // A map point's filters (map_point.h): a change within `deadband` is no
  // change; at most every `minIntervalMs`, at least every `maxIntervalMs`.
  double deadband = 0;
  int minIntervalMs = 0;
  int maxIntervalMs = 0;
};

struct PollPublishOptions {
  bool json = false;
  // The messages of one value: their text, or {"value":..,"unit":..,"time":..}
  // ({"error":..,"time":..} for a failed read, which the text form leaves out).
  MqttPayload payload = MqttPayload::kText;
  bool changes = false;
  int qos = 1;
  bool retain = true;
  // PREFIX/CON/availability: "offline" after this many polls in a row that
  // read nothing, "online" again at the next that reads something.
  int degradeAfter = 3;
  int periodMs = 1000;  // the poll's: a value not read for three is stale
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

  // How a value is written as a line of the line protocol (payload = line),
  // given by the caller, which knows the device; without one such values
  // go as text.
  using LineOf = std::function<std::string(const PolledValue&, const LocalTime&)>;
  void SetLineOf(LineOf lineOf) { lineOf_ = std::move(lineOf); }

  // What each value's quality and the device's availability say after a
  // poll (retained as the values are, each sent when it changes): "good", the failure of the
  // read ("no answer", "exception 2"), "stale (no answer)" once the value was
  // last read three periods ago or more.
  void PublishQuality(std::span<const PolledValue> values, int64_t nowMs);

  // The filter of the write requests, and the base they are under.
  std::string SetFilter() const { return base_ + "/+/set"; }
  const std::string& Base() const { return base_; }

 private:
  bool Due(const PolledValue& value) const;
  // Whether the value goes out now: a change (beyond its deadband) or a
  // full round, within its intervals; noted as sent when it does.
  bool Wanted(const PolledValue& value, bool full, int64_t nowMs);
  // A value's message of one value, in the form of the settings.
  std::string Payload(const PolledValue& value, const LocalTime& at) const;

  Send send_;
  std::string base_;
  PollPublishOptions o_;
  std::map<std::string, std::string> last_;  // what each name last went out as
  std::map<std::string, std::string> units_;  // each name's unit, as its values came
  LineOf lineOf_;
  std::map<std::string, std::string> quality_;  // as each name's was last sent
  struct Sent {
    int64_t atMs = 0;
    std::optional<double> number;  // the value sent, when it is a number
  };
  std::map<std::string, Sent> sent_;
  std::map<std::string, int64_t> readAtMs_;     // when each name was last read
  int64_t firstMs_ = -1;                        // the first poll's
  int failedPolls_ = 0;                         // in a row, that read nothing
  std::string availability_;                    // as last sent
  int64_t lastFullMs_ = 0;
  bool published_ = false;
};

}  // namespace quorvant
