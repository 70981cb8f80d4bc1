// The MQTT session: the queue, the reconnects and the waits, over a Broker.
#include "mqtt/mqtt_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "mqtt/mqtt_text.h"
#include "sys/poll_wait.h"

namespace quorvant {

namespace {

// The longest one wait of Off and of a full queue, which wait on the socket
// alone until their timeout.
constexpr int kSliceMs = 25;
// Bounds one Service call, so that a broker that keeps sending cannot hold the caller for good.
constexpr int kReadsPerService = 64;

// The buffer starts zeroed and gethostname gets one byte less than its size, so a name cut short
// still ends in a null byte.
std::string DefaultClientId() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
  return "quorvant-" + std::string(host) + "-" + std::to_string(getpid());
}

// The first line of the file, without its line end; nothing when it cannot
// be read. The text is never kept beyond the connect.
std::optional<std::string> ReadPassword(const std::string& path) {
  // An empty file gives an empty password, not nothing: getline then sets only the end and fail
  // bits, and just bad() counts as a failed read. The file is opened as binary, so the '\r' of a
  // CRLF line end is taken off by hand.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Writing through a volatile pointer keeps the compiler from leaving out stores to a string that
// is not read again. The zeros must go in before clear(), after which size() is 0.
void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

MqttSession::MqttSession(Broker& broker, Clock& clock, MqttConnectWait connectWait)
    : broker_(broker), clock_(clock), connectWait_(std::move(connectWait)) {}

MqttSession::~MqttSession() { Close(); }

std::string MqttSession::ClientId() const {
  return settings.clientId.empty() ? DefaultClientId() : settings.clientId;
}

// Until a first Connect has filled the target this shows the settings; afterwards it shows the
// target, even when the settings have changed since.
std::string MqttSession::Endpoint() const {
  const std::string& host = target_.host.empty() ? settings.host : target_.host;
  const int port = target_.host.empty() ? settings.port : target_.port;
  return host + ":" + std::to_string(port);
}

int64_t MqttSession::RetryInMs() const {
  return state_ == MqttState::kWaiting ? std::max<int64_t>(0, retryAtMs_ - NowMs()) : 0;
}

// Turns a broker status into the session's error and, as a side effect, fills in detail_ and the
// TLS fields. A refused connection and an unknown host leave detail_ alone, as the error says it
// all.
MqttError MqttSession::ErrorOf(const BrokerStatus& status) {
  switch (status.code) {
    case BrokerCode::kUnknownHost:
      return MqttError::kUnknownHost;
    case BrokerCode::kTls:
      detail_ = "TLS handshake";
      tlsFailure_ = status.tls;
      peerNames_ = status.peerNames;
      return MqttError::kTls;
    case BrokerCode::kTlsFiles:
      detail_ = "certificate or key file";
      return MqttError::kTls;
    case BrokerCode::kSystem:
      if (status.sysErrno == ECONNREFUSED) return MqttError::kRefused;
      detail_ = std::strerror(status.sysErrno);
      return MqttError::kFailed;
    default:
      detail_ = status.text;
      // A TLS listener that drops a plain or untrusted client just closes.
      if (!target_.cafile.empty() &&
          (status.code == BrokerCode::kConnectionLost || status.code == BrokerCode::kProtocol))
        return MqttError::kTls;
      return MqttError::kFailed;
  }
}

// Begins one connection attempt and returns before the broker has answered. What the last attempt
// left is cleared before broker_.Connect, because the broker may call back from inside its calls.
// On an error state_ stays as it was, so the callers put it right: Connect sets it to off, Attend
// and Settle call Lose.
MqttError MqttSession::Start() {
  Close();
  detail_.clear();
  tlsFailure_ = NetError::kNone;
  peerNames_.clear();
  connack_.reset();
  broken_ = false;
  BrokerConnect o;
  o.host = target_.host;
  o.port = target_.port;
  o.clientId = ClientId();
  // Out-of-range settings are pulled in: 3 becomes 5, and 70000 becomes 65535, the most the
  // protocol's 16-bit field holds.
  o.keepalive = std::clamp(settings.keepalive, 5, 65535);
  o.username = settings.username;
  o.will = {TopicUnder(target_.prefix, "status"), "offline", 1, true};
  o.cafile = target_.cafile;
  o.certfile = target_.certfile;
  o.keyfile = target_.keyfile;
  o.maxInflight = static_cast<int>(kWindow);
  o.protocol = protocol_;
  if (!target_.passwordFile.empty()) {
    o.password = ReadPassword(target_.passwordFile);
    if (!o.password) return MqttError::kPasswordFile;
  }
  const BrokerStatus status = broker_.Connect(o, *this);
  if (o.password) Wipe(*o.password);
  // Set even when the connect failed, so that the next Close also closes the broker after a failed
  // attempt.
  started_ = true;
  if (!status.ok()) return ErrorOf(status);
  attemptDeadlineMs_ = NowMs() + target_.timeoutMs;
  lastStepMs_ = NowMs();
  state_ = MqttState::kConnecting;
  return MqttError::kNone;
}

// Blocks until the broker accepts, refuses, fails or times out. On failure the session is off with
// its queues empty, but target_ stays filled, which KeepTrying relies on.
MqttError MqttSession::Connect(const MqttTarget& target) {
  // Off must come before the new target is stored, since it sends "offline" under the old prefix
  // and waits by the old timeout.
  if (Active()) Off();
  target_ = target;
  retryMs_ = kFirstRetryMs;
  protocol_ = kMqtt5;
  MqttError error = Start();
  while (error == MqttError::kNone && state_ == MqttState::kConnecting) {
    // Until the broker's answer, the deadline or the next look at the
    // protocol's timers; a key that breaks the connect off ends the wait too.
    const int64_t left = attemptDeadlineMs_ - NowMs();
    // The time left is taken before the wait, so a wait that runs up to the deadline still gets
    // its Step, and only the next pass reports the timeout. With a timeout of 2500 ms and a silent
    // broker the waits are 1000, 1000 and 500 ms.
    WaitItem item{.what = this, .read = true, .write = WantsWrite()};
    const int64_t waitMs = std::clamp<int64_t>(DueMs() - NowMs(), 0, std::max<int64_t>(left, 0));
    if (!AwaitAnswer(item, waitMs * 1000)) {
      error = MqttError::kEscaped;
      break;
    }
    if (left <= 0) {
      error = MqttError::kTimedOut;
      break;
    }
    Step(item.readable, true);
    // Checked before the refusal below, which would otherwise end the connect. The new Start also
    // sets a new deadline, so the second protocol gets the full timeout.
    if (FallBack()) {
      error = Start();
      continue;
    }
    if (connack_ && *connack_ != 0) {
      // An unavailable broker counts as kFailed and not as kTurnedAway, so NotReachedYet is true
      // for it and a later try makes sense.
      error = *connack_ == kConnackBadLogin        ? MqttError::kBadLogin
              : *connack_ == kConnackNotAuthorised   ? MqttError::kNotAllowed
              : *connack_ == kConnackUnavailable     ? MqttError::kFailed
                                                     : MqttError::kTurnedAway;
      if (error == MqttError::kFailed || error == MqttError::kTurnedAway) detail_ = connackWords_;
      break;
    }
    if (broken_ && state_ != MqttState::kOnline && error == MqttError::kNone) {
      if (detail_.empty()) detail_ = "connection lost";
      error = !target_.cafile.empty() ? MqttError::kTls : MqttError::kFailed;
      // A refused TCP connect shows only once the socket is used.
      if (lastErrno_ == ECONNREFUSED) error = MqttError::kRefused;
      break;
    }
  }
  if (error != MqttError::kNone) {
    Close();
    state_ = MqttState::kOff;
    queue_.clear();
    inflight_.clear();
  }
  return error;
}

bool NotReachedYet(MqttError error) {
  return error == MqttError::kRefused || error == MqttError::kTimedOut ||
         error == MqttError::kFailed;
}

// Works only from off and after a Connect has named a host. Connect has set the back-off to its
// first step, so the first retry comes 1 s later.
void MqttSession::KeepTrying() {
  if (state_ != MqttState::kOff || target_.host.empty()) return;
  Lose();
}

// Messages still queued or unacknowledged at the end count as dropped. A session that is
// connecting or waiting skips the farewell and drops them at once.
void MqttSession::Off() {
  if (!Active()) return;
  if (state_ == MqttState::kOnline) {
    // "offline" goes last, after what waits, within the timeout.
    queue_.push_back({TopicUnder(target_.prefix, "status"), "offline", 1, true});
    const int64_t deadline = NowMs() + target_.timeoutMs;
    while (state_ == MqttState::kOnline && (!queue_.empty() || !inflight_.empty()) &&
           NowMs() < deadline) {
      ServeWithin(kSliceMs);
    }
    if (started_ && state_ == MqttState::kOnline) {
      broker_.Disconnect();
      // The disconnect may still sit in the broker's output, so it is written out here for at most
      // 40 waits of 25 ms, about a second.
      for (int i = 0; i < 40 && broker_.Open(); ++i) {
        if (!broker_.Write().ok()) break;
        if (!broker_.WantsWrite()) break;
        WaitSocket(kSliceMs * 1000, false, true);
      }
    }
  }
  dropped_ += static_cast<int64_t>(queue_.size() + inflight_.size());
  queue_.clear();
  inflight_.clear();
  received_.clear();
  subscriptions_.clear();
  asked_.clear();
  refused_.clear();
  told_.clear();
  untold_.clear();
  Close();
  state_ = MqttState::kOff;
}

// May be called repeatedly. It leaves state_ alone, so each caller sets the state that follows.
void MqttSession::Close() {
  if (started_) broker_.Close();
  started_ = false;
}

// True means the session is done with the message, sent or dropped, and the caller may remove it;
// false means it may be tried again. QoS 0 counts as sent here, QoS 1 only once Published sees its
// acknowledgement.
bool MqttSession::Send(const MqttMessage& m) {
  int mid = 0;
  const BrokerStatus status = broker_.Publish(m, mid);
  if (status.code == BrokerCode::kRejected) {
    // A message no broker takes never will: it is dropped, not retried.
    ++dropped_;
    return true;
  }
  if (!status.ok()) return false;
  if (m.qos > 0)
    inflight_.emplace_back(mid, m);
  else
    ++sent_;
  return true;
}

// QoS 0 goes straight to the broker, past the queue, and is dropped if that fails. Any QoS above 1
// is lowered to 1 and takes the queue.
bool MqttSession::Publish(MqttMessage message) {
  if (!Active()) return false;
  if (message.qos <= 0) {
    message.qos = 0;
    if (state_ == MqttState::kOnline && started_ && Send(message)) {
      if (broker_.WantsWrite()) broker_.Write();
    } else {
      ++dropped_;
    }
    return true;
  }
  message.qos = 1;
  // Online, a full queue waits for the broker's acknowledgements (up to the
  // timeout) rather than dropping: only a broker that is away loses the
  // oldest.
  const size_t bound = static_cast<size_t>(std::max(1, settings.queue));
  const int64_t deadline = NowMs() + target_.timeoutMs;
  while (state_ == MqttState::kOnline && started_ && queue_.size() >= bound &&
         NowMs() < deadline) {
    ServeWithin(kSliceMs);
    // ServeWithin only flags a broken connection. Lose changes the state, which ends this loop,
    // and puts the unacknowledged messages back in front.
    if (broken_) Lose();
  }
  queue_.push_back(std::move(message));
  Trim();
  // The acknowledgements that came make room in the window.
  if (state_ == MqttState::kOnline) Service();
  return true;
}

void MqttSession::Trim() {
  const size_t bound = static_cast<size_t>(std::max(1, settings.queue));
  while (queue_.size() > bound) {
    queue_.pop_front();
    ++dropped_;
  }
}

void MqttSession::HandOver() {
  while (state_ == MqttState::kOnline && started_ && !queue_.empty() &&
         inflight_.size() < kWindow) {
    // The message leaves the queue only after Send took it, so a failed call keeps it at the front
    // and the order holds.
    if (!Send(queue_.front())) break;
    queue_.pop_front();
  }
}

void MqttSession::Subscribe(const std::string& filter) {
  if (std::find(subscriptions_.begin(), subscriptions_.end(), filter) != subscriptions_.end())
    return;
  subscriptions_.push_back(filter);
  if (state_ == MqttState::kOnline && started_) AskFor(filter);
}

// When the call fails the filter stays in subscriptions_, so the next accepted connect asks for it
// again.
void MqttSession::AskFor(const std::string& filter) {
  int mid = 0;
  if (broker_.Subscribe(filter, 1, mid).ok()) asked_.emplace_back(mid, filter);
}

// Pairs the broker's answer with its filter by mid; an unknown mid is ignored. refused_ follows
// the present answer, while told_ remembers what was announced: a filter refused, granted and
// refused again over reconnects is listed again but not announced twice.
void MqttSession::Subscribed(int mid, bool granted) {
  auto it = std::find_if(asked_.begin(), asked_.end(),
                         [&](const auto& entry) { return entry.first == mid; });
  if (it == asked_.end()) return;
  const std::string filter = std::move(it->second);
  asked_.erase(it);
  auto refused = std::find(refused_.begin(), refused_.end(), filter);
  if (granted) {
    if (refused != refused_.end()) refused_.erase(refused);
    return;
  }
  if (refused != refused_.end()) return;
  refused_.push_back(filter);
  if (std::find(told_.begin(), told_.end(), filter) == told_.end()) {
    told_.push_back(filter);
    untold_.push_back(filter);
  }
}

std::optional<std::string> MqttSession::TakeRefusal() {
  if (untold_.empty()) return std::nullopt;
  std::string filter = std::move(untold_.front());
  untold_.pop_front();
  return filter;
}

void MqttSession::Unsubscribe(const std::string& filter) {
  auto it = std::find(subscriptions_.begin(), subscriptions_.end(), filter);
  if (it == subscriptions_.end()) return;
  subscriptions_.erase(it);
  if (state_ == MqttState::kOnline && started_) broker_.Unsubscribe(filter);
  // Forgetting the announcement lets a later subscription to the same filter be reported anew if
  // it is refused.
  std::erase(told_, filter);
  std::erase(untold_, filter);
  received_.clear();
}

std::optional<MqttMessage> MqttSession::TakeReceived() {
  if (received_.empty()) return std::nullopt;
  MqttMessage m = std::move(received_.front());
  received_.pop_front();
  return m;
}

MqttSession::Ready MqttSession::WaitSocket(int64_t us, bool read, bool write) {
  // Data the broker already holds would not wake a poll on the descriptor, so it counts as
  // readable without waiting.
  if (read && broker_.Holds()) return {true, false};
  const int fd = broker_.Fd();
  if (fd < 0) {
    // A broker without a descriptor (a test's) is waited for on the clock.
    if (broker_.Open()) clock_.DelayUs(us);
    return {};
  }
  pollfd p{fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  if (PollUs(&p, 1, us) <= 0) return {};
  // An error or hang-up counts as ready for whatever was asked, so that the next read or write
  // runs into it and reports it.
  const bool failed = p.revents & (POLLERR | POLLHUP | POLLNVAL);
  return {read && ((p.revents & POLLIN) || failed), write && ((p.revents & POLLOUT) || failed)};
}

bool MqttSession::AwaitAnswer(WaitItem& item, int64_t us) {
  if (connectWait_) return connectWait_(item, us);
  const Ready ready = WaitSocket(us, item.read, item.write);
  item.readable = ready.readable;
  item.writable = ready.writable;
  return true;
}

void MqttSession::ServeWithin(int64_t ms) {
  if (!started_) return;
  Step(WaitSocket(ms * 1000, true, broker_.WantsWrite()).readable, true);
}

// One round of reading, handing over, writing and timers, each skipped once an earlier one failed.
// It only records a break in broken_; Settle, Connect or Publish acts on it.
void MqttSession::Step(bool readable, bool writable) {
  if (!started_) return;
  lastErrno_ = 0;
  lastStepMs_ = NowMs();
  BrokerStatus status;
  if (readable) {
    status = broker_.Read();
    if (status.code == BrokerCode::kSystem) lastErrno_ = status.sysErrno;
  }
  if (status.ok() && started_ && broker_.Open()) {
    // Handing over before the write lets messages that fit the window go out in this same step.
    HandOver();
    if (writable && broker_.WantsWrite()) {
      status = broker_.Write();
      if (status.code == BrokerCode::kSystem) lastErrno_ = status.sysErrno;
    }
  }
  if (status.ok() && started_) status = broker_.Misc();
  if (!status.ok() || (started_ && !broker_.Open())) {
    // Called for the detail it stores, not its result; a reason already noted is kept.
    if (detail_.empty() && !status.ok()) ErrorOf(status);
    broken_ = true;
  }
}

// Taking from the back and pushing to the front keeps the order: with A, B unacknowledged and C
// queued, the queue becomes A, B, C. Trim may then drop the oldest.
void MqttSession::Lose() {
  // The unacknowledged messages go again, before the ones behind them.
  while (!inflight_.empty()) {
    queue_.push_front(std::move(inflight_.back().second));
    inflight_.pop_back();
  }
  Trim();
  Close();
  state_ = MqttState::kWaiting;
  // This wait uses the present delay, and the next one doubles: 1, 2, 4, 8, 16, then 30 s from
  // there on.
  retryAtMs_ = NowMs() + retryMs_;
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

// Starts the reconnect once it is due; a start that fails at once goes back to waiting with the
// longer delay.
bool MqttSession::Attend() {
  if (state_ == MqttState::kOff) return false;
  if (state_ == MqttState::kWaiting) {
    if (NowMs() < retryAtMs_) return false;
    if (Start() != MqttError::kNone) {
      Lose();
      return false;
    }
  }
  return started_;
}

bool MqttSession::FallBack() {
  // An empty connack_ never equals the code, so this is false until the broker has answered. It
  // holds once per target, as protocol_ is then no longer kMqtt5.
  if (protocol_ != kMqtt5 || connack_ != kConnackProtocolVersion) return false;
  // A 3.1.1 broker refuses an MQTT 5 connect by its protocol level: the
  // session speaks 3.1.1 to it from now on.
  protocol_ = kMqtt311;
  return true;
}

void MqttSession::Settle() {
  // Comes first, because a refusal of the protocol level is also a nonzero answer and would
  // otherwise cost a back-off.
  if (FallBack()) {
    if (Start() == MqttError::kNone) return;
    Lose();
    return;
  }
  if (broken_ || (connack_ && *connack_ != 0) ||
      (state_ == MqttState::kConnecting && NowMs() >= attemptDeadlineMs_))
    Lose();
}

void MqttSession::Service() {
  if (!Attend()) return;
  for (int i = 0; i < kReadsPerService; ++i) {
    const bool readable = WaitSocket(0, true, false).readable;
    // Runs even when nothing is readable, so writes and the keep-alive get their turn in each
    // call.
    Step(readable, true);
    if (!readable || broken_ || !started_) break;
  }
  Settle();
}

void MqttSession::Serve(bool readable, bool writable) {
  if (!Attend()) return;
  Step(readable, writable);
  Settle();
}

int MqttSession::Fd() const { return started_ ? broker_.Fd() : -1; }

bool MqttSession::Holds() const { return started_ && broker_.Holds(); }

bool MqttSession::WantsWrite() const { return started_ && broker_.WantsWrite(); }

// A time on the monotonic clock, not a span. While connecting, the deadline caps the regular look,
// so a timeout is noticed when it falls due.
int64_t MqttSession::DueMs() const {
  if (state_ == MqttState::kOff) return INT64_MAX;
  if (state_ == MqttState::kWaiting || !started_) return retryAtMs_;
  if (broker_.Holds()) return NowMs();
  const int64_t look = lastStepMs_ + kLookEveryMs;
  return state_ == MqttState::kConnecting ? std::min(look, attemptDeadlineMs_) : look;
}

void MqttSession::Connected(int code, std::string_view words) {
  connack_ = code;
  if (code != 0) {
    // The state stays as it was; Connect or Settle reads connack_ and decides what follows.
    connackWords_ = words;
    return;
  }
  state_ = MqttState::kOnline;
  // Only an accepted connect resets the back-off, so a broker that answers but refuses is tried
  // less and less often.
  retryMs_ = kFirstRetryMs;
  // "online" first, then the subscriptions, then what waited.
  queue_.push_front({TopicUnder(target_.prefix, "status"), "online", 1, true});
  connectedProtocol_ = protocol_;
  // Requests from the last connection will not be answered on this one, and their mids could match
  // new ones.
  asked_.clear();
  for (const std::string& filter : subscriptions_) AskFor(filter);
  HandOver();
}

// Only sets the flag, as this runs inside a broker call; closing is left to the code that made the
// call.
void MqttSession::Disconnected() { broken_ = true; }

// An acknowledgement with an unknown mid is ignored, so a repeated one does not count twice.
void MqttSession::Published(int mid) {
  auto it = std::find_if(inflight_.begin(), inflight_.end(),
                         [&](const auto& entry) { return entry.first == mid; });
  if (it == inflight_.end()) return;
  inflight_.erase(it);
  ++sent_;
}

void MqttSession::Message(const BrokerMessage& m) {
  // When full, the newest message is dropped and those already waiting stay.
  if (received_.size() >= kMaxReceived) return;
  MqttMessage in;
  std::string_view topic = m.topic.substr(0, kMaxTopicBytes);
  // The topic ends at its first null byte; without one, find gives npos and substr keeps it whole.
  // The text is copied, as the broker's message holds only views.
  in.topic.assign(topic.substr(0, topic.find('\0')));
  // One byte more than a write request may have marks a payload too long.
  in.payload.assign(m.payload.substr(0, kMaxSetPayloadBytes + 1));
  in.qos = m.qos;
  in.retain = m.retain;
  received_.push_back(std::move(in));
}

}  // namespace quorvant
