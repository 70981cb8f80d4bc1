// The scripted broker of the tests.
#include "testing/fake_broker.h"

#include <algorithm>
#include <string_view>

#include "testing/fixture.h"

namespace quorvant::testing {

namespace {

// MQTT's filter rule: "+" takes one level, a final "#" the rest.
bool Matches(std::string_view filter, std::string_view topic) {
  for (;;) {
    const size_t f = filter.find('/'), t = topic.find('/');
    const std::string_view level = filter.substr(0, f);
    if (level == "#") return true;
    if (level != "+" && level != topic.substr(0, t)) return false;
    // Both sides must run out at the same level: "a/+" takes "a/b", but not "a/b/c", where the
    // topic has a level left.
    if (f == std::string_view::npos || t == std::string_view::npos)
      return f == std::string_view::npos && t == std::string_view::npos;
    filter.remove_prefix(f + 1);
    topic.remove_prefix(t + 1);
  }
}

BrokerStatus NoConnection() { return {BrokerCode::kNoConnection, 0, "no connection"}; }

}  // namespace

BrokerStatus FakeBroker::Connect(const BrokerConnect& options, BrokerListener& listener) {
  Close();
  // Recorded before the answer is chosen, so refused and failed connects count as well.
  connections.push_back({options, clock_.MonotonicMs(), {}, {}, false});
  Answer answer = Accept();
  if (only311 && options.protocol != kMqtt311) {
    answer = Refuse(kConnackProtocolVersion);
  } else if (!answers.empty()) {
    answer = std::move(answers.front());
    answers.pop_front();
  }
  // Returning here leaves the broker closed and without a listener, so later calls report no
  // connection.
  if (!answer.atConnect.ok()) return answer.atConnect;
  listener_ = &listener;
  open_ = true;
  // With a failure set, the first read hands over no events, not even the connack queued below.
  failure_ = answer.atRead;
  if (answer.connack) {
    const int code = *answer.connack;
    events_.push_back([this, code] {
      listener_->Connected(code, code == 0 ? "" : "refused " + std::to_string(code));
      // Set only after the listener has heard the code, so the same read then ends the connection
      // and Disconnected follows Connected.
      if (code != 0) failure_ = {BrokerCode::kFailed, 0, "connection refused"};
    });
  }
  return {};
}

BrokerStatus FakeBroker::Disconnect() {
  if (!open_) return NoConnection();
  // Only a request: WantsWrite turns true and the next Write ends the connection.
  disconnecting_ = true;
  return {};
}

// Tells the listener nothing. The recorded connections and the message id counter stay, so ids do
// not repeat over a reconnect.
void FakeBroker::Close() {
  listener_ = nullptr;
  open_ = lost_ = disconnecting_ = false;
  failure_ = {};
  events_.clear();
  held_.clear();
}

// The listener is kept aside because Close forgets it, and is called last so that it finds the
// broker closed and may connect again from the callback. The status is taken by value, as Read
// passes failure_, which Close resets.
BrokerStatus FakeBroker::Ended(BrokerStatus why) {
  BrokerListener* listener = listener_;
  Close();
  if (listener) listener->Disconnected();
  return why;
}

BrokerStatus FakeBroker::Publish(const MqttMessage& m, int& mid) {
  if (!open_) return NoConnection();
  if (m.topic.empty() || m.topic.find_first_of("+#") != std::string::npos)
    return {BrokerCode::kRejected, 0, "invalid topic"};
  mid = ++nextMid_;
  connections.back().published.push_back(m);
  if (m.qos > 0 && holdAcks) {
    held_.push_back(mid);
  } else {
    // Queued, not called, so the caller has its mid before the listener hears of it; the lambda
    // holds a copy of the number. QoS 0 takes this way even with holdAcks set.
    events_.push_back([this, mid] { listener_->Published(mid); });
  }
  return {};
}

BrokerStatus FakeBroker::Subscribe(const std::string& filter, int, int& mid) {
  if (!open_) return NoConnection();
  mid = ++nextMid_;
  const bool granted =
      std::find(refusedFilters.begin(), refusedFilters.end(), filter) == refusedFilters.end();
  // A refusal shows only here, as granted = false; the call itself still succeeds.
  events_.push_back([this, mid, granted] { listener_->Subscribed(mid, granted); });
  if (!granted) return {};
  std::vector<std::string>& in = connections.back().subscriptions;
  if (std::find(in.begin(), in.end(), filter) == in.end()) in.push_back(filter);
  return {};
}

BrokerStatus FakeBroker::Unsubscribe(const std::string& filter) {
  if (!open_) return NoConnection();
  std::erase(connections.back().subscriptions, filter);
  return {};
}

BrokerStatus FakeBroker::Read() {
  if (!open_) return NoConnection();
  if (lost_) return Ended({BrokerCode::kConnectionLost, 0, "connection lost"});
  // What is handed over now; what the listener causes comes with the next read.
  for (size_t n = events_.size(); n > 0 && open_ && failure_.ok(); --n) {
    // Taken off the queue before it runs, because the listener may call Close, which clears the
    // queue and would destroy the running event.
    Event event = std::move(events_.front());
    events_.pop_front();
    event();
  }
  // Checked after the loop to catch a failure that a refused connack has just set.
  if (!failure_.ok()) return Ended(failure_);
  return {};
}

BrokerStatus FakeBroker::Write() {
  if (!open_) return NoConnection();
  if (disconnecting_) {
    connections.back().disconnected = true;
    return Ended({});
  }
  return {};
}

BrokerStatus FakeBroker::Misc() { return open_ ? BrokerStatus{} : NoConnection(); }

// With 4, 5 and 6 held, a count of 2 queues 4 and 5; the listener hears of them at the next read.
void FakeBroker::Acknowledge(size_t count) {
  for (; count > 0 && !held_.empty(); --count) {
    const int mid = held_.front();
    held_.pop_front();
    events_.push_back([this, mid] { listener_->Published(mid); });
  }
}

// The broker stays open until that read, so a publish in between is still taken and recorded, but
// its acknowledgement is discarded.
void FakeBroker::Lose() {
  if (!open_) return;
  lost_ = true;
  events_.clear();
  held_.clear();
}

bool FakeBroker::Deliver(const MqttMessage& m) {
  if (!open_ || lost_) return false;
  const std::vector<std::string>& in = connections.back().subscriptions;
  // One match is enough: overlapping filters yield a single copy.
  if (std::none_of(in.begin(), in.end(), [&](const std::string& f) { return Matches(f, m.topic); }))
    return false;
  events_.push_back([this, m] {
    listener_->Message(BrokerMessage{m.topic, m.payload, m.qos, m.retain});
  });
  return true;
}

std::vector<std::string> FakeBroker::Topics(size_t i) const {
  std::vector<std::string> topics;
  // An index without a connection throws std::out_of_range.
  for (const MqttMessage& m : connections.at(i).published) topics.push_back(m.topic);
  return topics;
}

}  // namespace quorvant::testing
