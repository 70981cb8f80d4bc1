// Poll values to the broker, per point or as JSON, all or the changed ones.
#include "mqtt/poll_publisher.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "mqtt/mqtt_text.h"

namespace quorvant {

namespace {

// What a failed value is remembered as: no value text looks like it.
std::string FailedMark(const PolledValue& v) { return std::string("\x01") + v.text; }

// The form kept in `last_` and compared by Due. A failure "no answer" is kept as "\x01no answer",
// so a change from one failure reason to another counts as a change too.
std::string Remembered(const PolledValue& v) { return v.failed ? FailedMark(v) : v.text; }

// {"value":230.1,"unit":"V","time":"..."}, or {"error":"no answer","time":"..."}.
std::string ValueJson(const PolledValue& v, const LocalTime& at) {
  std::string out = "{";
  if (v.failed) {
    out += "\"error\":" + JsonQuoted(v.text);
  } else {
    // A number is copied as its text, not reformatted, so "1.50" keeps its last zero.
    out += "\"value\":" + (IsJsonNumber(v.text) ? v.text : JsonQuoted(v.text));
    if (!v.unit.empty()) out += ",\"unit\":" + JsonQuoted(v.unit);
  }
  return out + ",\"time\":" + JsonQuoted(Rfc3339Time(at)) + "}";
}

}  // namespace

std::string BrokerFailureText(const PollReply& reply) {
  // Every kind but the two named ends as "no answer", a successful one included, so call this for
  // failed reads.
  switch (reply.kind) {
    case PollReply::kException:
      return "exception " + std::to_string(reply.exceptionCode);
    case PollReply::kMalformed:
      return "malformed";
    default:
      return "no answer";
  }
}

// Stops at the first word that is unknown or already set and leaves it to the caller: "json set
// json" takes 2. `next` is thus also asked for the word after the last one taken and must have
// something to return there.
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

std::string PollPublisher::Payload(const PolledValue& v, const LocalTime& at) const {
  if (o_.payload == MqttPayload::kJson) return ValueJson(v, at);
  // Without a line formatter this falls through to the bare text.
  if (o_.payload == MqttPayload::kLine && lineOf_) return lineOf_(v, at);
  return v.text;
}

bool PollPublisher::Due(const PolledValue& v) const {
  auto it = last_.find(v.name);
  return it == last_.end() || it->second != Remembered(v);
}

// Decides and records in one step: true also stores the time and number as sent, so the caller
// must then send the value. A name not sent before is wanted at once.
bool PollPublisher::Wanted(const PolledValue& v, bool full, int64_t nowMs) {
  auto it = sent_.find(v.name);
  std::optional<double> number;
  if (!v.failed) {
    double n = 0;
    const auto done = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    // The whole text must parse; "12 rpm" has no number and is compared as text.
    if (done.ec == std::errc() && done.ptr == v.text.data() + v.text.size()) number = n;
  }
  if (it != sent_.end()) {
    const int64_t since = nowMs - it->second.atMs;
    const bool overdue = v.maxIntervalMs > 0 && since >= v.maxIntervalMs;
    // The minimum interval outranks a change, a full round and an overdue value. A change held
    // back here stays due, since `last_` is left alone.
    if (v.minIntervalMs > 0 && since < v.minIntervalMs) return false;
    // Within its deadband a number has not changed.
    bool changed = Due(v);
    // The distance is from the last number sent, not the last one polled, so slow drift still gets
    // out: with a deadband of 0.5 after 20.0, 20.3 is held and 20.6 goes.
    if (changed && v.deadband > 0 && number && it->second.number)
      changed = std::abs(*number - *it->second.number) > v.deadband;
    // A full round sends everything, but with `changes` a point with its own
    // max_interval keeps to that rather than to the minute.
    const bool round = full && (!o_.changes || v.maxIntervalMs == 0);
    if (!overdue && !round && !changed) return false;
  }
  sent_[v.name] = {nowMs, number};
  return true;
}

void PollPublisher::PublishQuality(std::span<const PolledValue> values, int64_t nowMs) {
  if (firstMs_ < 0) firstMs_ = nowMs;
  bool anyRead = false;
  for (const PolledValue& v : values) {
    if (v.failed) continue;
    anyRead = true;
    readAtMs_[v.name] = nowMs;
  }
  // One value read resets the count. With `degradeAfter` 3, the third poll in a row without any
  // turns the availability to "offline"; 0 or less acts as 1.
  failedPolls_ = anyRead ? 0 : failedPolls_ + 1;
  const std::string availability = failedPolls_ >= std::max(1, o_.degradeAfter) ? "offline"
                                                                                 : "online";
  if (availability != availability_) {
    availability_ = availability;
    send_(MqttMessage{base_ + "/availability", availability, o_.qos, o_.retain});
  }
  // The JSON message of a poll says each value's error itself.
  if (o_.json) return;
  for (const PolledValue& v : values) {
    std::string quality = "good";
    if (v.failed) {
      auto read = readAtMs_.find(v.name);
      const int64_t since = read == readAtMs_.end() ? firstMs_ : read->second;
      // With a period of 1000 and a last read at 5000, failures at 6000 and 7000 give "no answer"
      // and one at 8000 "stale (no answer)". A point never read counts from the first poll.
      quality = nowMs - since >= 3 * int64_t{o_.periodMs} ? "stale (" + v.text + ")" : v.text;
    }
    std::string& sent = quality_[v.name];
    if (sent == quality) continue;
    sent = quality;
    send_(MqttMessage{base_ + "/" + v.name + "/quality", quality, o_.qos, o_.retain});
  }
}

void PollPublisher::Publish(const LocalTime& at, std::span<const PolledValue> values,
                            int64_t nowMs) {
  PublishQuality(values, nowMs);
  // Without `changes` every poll is a full round; with it, the first poll and then one each
  // kFullEveryMs.
  const bool full = !o_.changes || !published_ || nowMs - lastFullMs_ >= kFullEveryMs;
  if (full) {
    lastFullMs_ = nowMs;
    published_ = true;
  }
  if (o_.json) {
    std::vector<JsonEntry> entries;
    for (const PolledValue& v : values) {
      if (!Wanted(v, full, nowMs)) continue;
      entries.push_back({v.name, v.text, v.failed});
      last_[v.name] = Remembered(v);
    }
    if (entries.empty()) return;
    send_(MqttMessage{base_, JsonPollMessage(Rfc3339Time(at), entries), o_.qos, o_.retain});
    return;
  }
  // One topic a value: in text a failed value sends nothing, so its topic
  // keeps the last value that came; in JSON it says its error.
  const bool json = o_.payload == MqttPayload::kJson;
  for (const PolledValue& v : values) {
    // Kept even when the value is not sent, because PublishValue gets no unit and looks it up
    // here.
    if (!v.unit.empty()) units_[v.name] = v.unit;
    // The failure test must come before Wanted, which would otherwise record a send that never
    // happens.
    if ((v.failed && !json) || !Wanted(v, full, nowMs)) continue;
    last_[v.name] = Remembered(v);
    send_(MqttMessage{base_ + "/" + v.name, Payload(v, at), o_.qos, o_.retain});
  }
}

void PollPublisher::PublishValue(const LocalTime& at, const std::string& name,
                                 const std::string& text) {
  // Remembered so that a poll reading the same text sees no change.
  last_[name] = text;
  if (o_.json) {
    const JsonEntry entry{name, text, false};
    send_(MqttMessage{base_, JsonPollMessage(Rfc3339Time(at), {&entry, 1}), o_.qos, o_.retain});
    return;
  }
  const PolledValue v{name, text, false, units_[name]};
  send_(MqttMessage{base_ + "/" + name, Payload(v, at), o_.qos, o_.retain});
}

void PollPublisher::PublishError(const std::string& name, const std::string& reason) {
  send_(MqttMessage{base_ + "/" + name + "/error", reason, o_.qos, false});
}

}  // namespace quorvant
