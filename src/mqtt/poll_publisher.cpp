// Poll values to the broker, per point or as JSON, all or the changed ones.
#include "mqtt/poll_publisher.h"

#include <vector>

#include "mqtt/mqtt_text.h"

namespace quorvant {

namespace {

// What a failed value is remembered as: no value text looks like it.
std::string FailedMark(const PolledValue& v) { return std::string("\x01") + v.text; }

// With the mark, a value whose text really is "no answer" still differs from a failure with that
// text, so going from one to the other counts as a change.
std::string Remembered(const PolledValue& v) { return v.failed ? FailedMark(v) : v.text; }

}  // namespace

std::string BrokerFailureText(const PollReply& reply) {
  switch (reply.kind) {
    case PollReply::kException:
      return "exception " + std::to_string(reply.exceptionCode);
    case PollReply::kMalformed:
      return "malformed";
    default:
      return "no answer";
  }
}

// Stops at the first word that is unknown or already taken and leaves it to the caller: "json
// changes json" takes 2. `next` is also asked for the word after the last one taken, so it must
// answer for that index.
int TakeMqttPollWords(const std::function<const std::string&(int)>& next, MqttPollWords& words) {
  int taken = 0;
  for (;;) {
    const std::string& word = next(taken);
    bool* flag = word == "json" ? &words.json : word == "changes" ? &words.changes
               : word == "set"  ? &words.set  : nullptr;
    if (flag == nullptr || *flag) return taken;
    *flag = true;
    ++taken;
  }
}

// A name not seen before is due, whatever its text.
bool PollPublisher::Due(const PolledValue& v) const {
  auto it = last_.find(v.name);
  return it == last_.end() || it->second != Remembered(v);
}

void PollPublisher::Publish(const LocalTime& at, std::span<const PolledValue> values,
                            int64_t nowMs) {
  // `published_` forces the first poll to be full, since `lastFullMs_` starts at 0 and `nowMs` may
  // still be below a minute.
  const bool full = !o_.changes || !published_ || nowMs - lastFullMs_ >= kFullEveryMs;
  if (full) {
    // The minute restarts at this poll's own time: with polls every 50 s, full ones come at 0 and
    // 100 s.
    lastFullMs_ = nowMs;
    published_ = true;
  }
  if (o_.json) {
    std::vector<JsonEntry> entries;
    for (const PolledValue& v : values) {
      if (!full && !Due(v)) continue;
      entries.push_back({v.name, v.text, v.failed});
      last_[v.name] = Remembered(v);
    }
    // With `changes`, a poll in which nothing changed sends no message rather than one with empty
    // values.
    if (entries.empty()) return;
    send_(MqttMessage{base_, JsonPollMessage(IsoLocalTime(at, 3), entries), o_.qos, o_.retain});
    return;
  }
  // One topic a value: a failed value sends nothing, so its topic keeps the
  // last value that came.
  for (const PolledValue& v : values) {
    // Skipping a failed value also leaves `last_` alone, so a point that comes back with its old
    // text is not sent until the next full poll.
    if (v.failed || (!full && !Due(v))) continue;
    last_[v.name] = v.text;
    send_(MqttMessage{base_ + "/" + v.name, v.text, o_.qos, o_.retain});
  }
}

void PollPublisher::PublishValue(const LocalTime& at, const std::string& name,
                                 const std::string& text) {
  // Remembered in the same form Publish compares with, so the next poll does not repeat this value
  // as a change.
  last_[name] = text;
  if (o_.json) {
    const JsonEntry entry{name, text, false};
    send_(MqttMessage{base_, JsonPollMessage(IsoLocalTime(at, 3), {&entry, 1}), o_.qos, o_.retain});
    return;
  }
  send_(MqttMessage{base_ + "/" + name, text, o_.qos, o_.retain});
}

void PollPublisher::PublishError(const std::string& name, const std::string& reason) {
  send_(MqttMessage{base_ + "/" + name + "/error", reason, o_.qos, false});
}

}  // namespace quorvant
