// Poll values to the broker, per point or as JSON, all or the changed ones.
#include "mqtt/poll_publisher.h"

#include <vector>

#include "mqtt/mqtt_text.h"

namespace quorvant {

namespace {

// What a failed value is remembered as: no value text looks like it.
std::string FailedMark(const PolledValue& v) { return std::string("\x01") + v.text; }

std::string Remembered(const PolledValue& v) { return v.failed ? FailedMark(v) : v.text; }

// {"value":230.1,"unit":"V","time":"..."}, or {"error":"no answer","time":"..."}.
std::string ValueJson(const PolledValue& v, const LocalTime& at) {
  std::string out = "{";
  if (v.failed) {
    out += "\"error\":" + JsonQuoted(v.text);
  } else {
    out += "\"value\":" + (IsJsonNumber(v.text) ? v.text : JsonQuoted(v.text));
    if (!v.unit.empty()) out += ",\"unit\":" + JsonQuoted(v.unit);
  }
  return out + ",\"time\":" + JsonQuoted(Rfc3339Time(at)) + "}";
}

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
  if (o_.payload == MqttPayload::kLine && lineOf_) return lineOf_(v, at);
  return v.text;
}

bool PollPublisher::Due(const PolledValue& v) const {
  auto it = last_.find(v.name);
  return it == last_.end() || it->second != Remembered(v);
}

void PollPublisher::Publish(const LocalTime& at, std::span<const PolledValue> values,
                            int64_t nowMs) {
  const bool full = !o_.changes || !published_ || nowMs - lastFullMs_ >= kFullEveryMs;
  if (full) {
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
    if (entries.empty()) return;
    send_(MqttMessage{base_, JsonPollMessage(Rfc3339Time(at), entries), o_.qos, o_.retain});
    return;
  }
  // One topic a value: in text a failed value sends nothing, so its topic
  // keeps the last value that came; in JSON it says its error.
  const bool json = o_.payload == MqttPayload::kJson;
  for (const PolledValue& v : values) {
    if (!v.unit.empty()) units_[v.name] = v.unit;
    if ((v.failed && !json) || (!full && !Due(v))) continue;
    last_[v.name] = Remembered(v);
    send_(MqttMessage{base_ + "/" + v.name, Payload(v, at), o_.qos, o_.retain});
  }
}

void PollPublisher::PublishValue(const LocalTime& at, const std::string& name,
                                 const std::string& text) {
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
