// The MQTT session over libmosquitto's external-loop calls.
#include "mqtt/mqtt_session.h"

#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "hw/poll_wait.h"
#include "hw/process_signals.h"
#include "mqtt/mqtt_text.h"

namespace quorvant {

namespace {

constexpr int kSliceMs = 25;  // how often a connect looks at Esc
constexpr int kReadPackets = 1000;
// MQTT 3.1.1 CONNACK return codes.
constexpr int kConnackBadLogin = 4;
constexpr int kConnackNotAuthorised = 5;

void InitLibrary() {
  static const bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

std::string DefaultClientId() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
  return "quorvant-" + std::string(host) + "-" + std::to_string(getpid());
}

// The first line of the file, without its line end; nothing when it cannot
// be read. The text is never kept beyond the connect.
std::optional<std::string> ReadPassword(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

}  // namespace

MqttSession::MqttSession() = default;

MqttSession::~MqttSession() {
  if (mosq_) mosquitto_destroy(mosq_);
}

int64_t MqttSession::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string MqttSession::Endpoint() const {
  const std::string& host = target_.host.empty() ? settings.host : target_.host;
  const int port = target_.host.empty() ? settings.port : target_.port;
  return host + ":" + std::to_string(port);
}

int64_t MqttSession::RetryInMs() const {
  return state_ == MqttState::kWaiting ? std::max<int64_t>(0, retryAtMs_ - NowMs()) : 0;
}

MqttError MqttSession::ErrorOf(int rc) {
  switch (rc) {
    case MOSQ_ERR_EAI:
      return MqttError::kUnknownHost;
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      detail_ = "TLS handshake";
      return MqttError::kTls;
    case MOSQ_ERR_ERRNO:
      if (errno == ECONNREFUSED) return MqttError::kRefused;
      detail_ = std::strerror(errno);
      return MqttError::kFailed;
    default:
      // A TLS listener that drops a plain or untrusted client just closes.
      if (!target_.cafile.empty() && (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL)) {
        detail_ = mosquitto_strerror(rc);
        return MqttError::kTls;
      }
      detail_ = mosquitto_strerror(rc);
      return MqttError::kFailed;
  }
}

MqttError MqttSession::Start() {
  InitLibrary();
  Close();
  detail_.clear();
  connack_.reset();
  broken_ = false;
  const std::string id = settings.clientId.empty() ? DefaultClientId() : settings.clientId;
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) {
    detail_ = std::strerror(errno);
    return MqttError::kFailed;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(mosq_, kWindow);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_message_callback_set(mosq_, OnMessage);

  if (!target_.passwordFile.empty()) {
    std::optional<std::string> password = ReadPassword(target_.passwordFile);
    if (!password) return MqttError::kPasswordFile;
    const int rc = mosquitto_username_pw_set(
        mosq_, settings.username.empty() ? nullptr : settings.username.c_str(), password->c_str());
    Wipe(*password);
    if (rc != MOSQ_ERR_SUCCESS) return ErrorOf(rc);
  } else if (!settings.username.empty()) {
    mosquitto_username_pw_set(mosq_, settings.username.c_str(), nullptr);
  }
  const std::string status = TopicUnder(target_.prefix, "status");
  static constexpr char kOffline[] = "offline";
  mosquitto_will_set(mosq_, status.c_str(), sizeof kOffline - 1, kOffline, 1, true);
  if (!target_.cafile.empty()) {
    const int rc = mosquitto_tls_set(
        mosq_, target_.cafile.c_str(), nullptr,
        target_.certfile.empty() ? nullptr : target_.certfile.c_str(),
        target_.keyfile.empty() ? nullptr : target_.keyfile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      detail_ = "certificate or key file";
      return MqttError::kTls;
    }
  }
  const int rc = mosquitto_connect_async(mosq_, target_.host.c_str(), target_.port,
                                         std::clamp(settings.keepalive, 5, 65535));
  if (rc != MOSQ_ERR_SUCCESS) return ErrorOf(rc);
  attemptDeadlineMs_ = NowMs() + target_.timeoutMs;
  state_ = MqttState::kConnecting;
  return MqttError::kNone;
}

MqttError MqttSession::Connect(const MqttTarget& target, const std::function<bool()>& escaped) {
  if (Active()) Off();
  target_ = target;
  retryMs_ = kFirstRetryMs;
  MqttError error = Start();
  while (error == MqttError::kNone && state_ == MqttState::kConnecting) {
    if (escaped && escaped()) {
      error = MqttError::kEscaped;
      break;
    }
    const int64_t left = attemptDeadlineMs_ - NowMs();
    if (left <= 0) {
      error = MqttError::kTimedOut;
      break;
    }
    ServeWithin(std::min<int64_t>(left, kSliceMs));
    if (connack_ && *connack_ != 0) {
      error = *connack_ == kConnackBadLogin      ? MqttError::kBadLogin
              : *connack_ == kConnackNotAuthorised ? MqttError::kNotAllowed
                                                   : MqttError::kFailed;
      if (error == MqttError::kFailed) detail_ = mosquitto_connack_string(*connack_);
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
    if (mosq_ && state_ == MqttState::kOnline) {
      mosquitto_disconnect(mosq_);
      for (int i = 0; i < 40 && mosq_ && mosquitto_socket(mosq_) >= 0; ++i) {
        if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
        if (!mosquitto_want_write(mosq_)) break;
        pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
        PollUs(&p, 1, kSliceMs * 1000);
      }
    }
  }
  dropped_ += static_cast<int64_t>(queue_.size() + inflight_.size());
  queue_.clear();
  inflight_.clear();
  received_.clear();
  subscriptions_.clear();
  Close();
  state_ = MqttState::kOff;
}

void MqttSession::Close() {
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
}

bool MqttSession::Send(const MqttMessage& m) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                   m.payload.data(), m.qos, m.retain);
  if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8) {
    // A message no broker takes never will: it is dropped, not retried.
    ++dropped_;
    return true;
  }
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (m.qos > 0)
    inflight_.emplace_back(mid, m);
  else
    ++sent_;
  return true;
}

bool MqttSession::Publish(MqttMessage message) {
  if (!Active()) return false;
  if (message.qos <= 0) {
    message.qos = 0;
    if (state_ == MqttState::kOnline && mosq_ && Send(message)) {
      if (mosquitto_want_write(mosq_)) mosquitto_loop_write(mosq_, 1);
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
  while (state_ == MqttState::kOnline && mosq_ && queue_.size() >= bound && NowMs() < deadline) {
    ServeWithin(kSliceMs);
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
  while (state_ == MqttState::kOnline && mosq_ && !queue_.empty() && inflight_.size() < kWindow) {
    if (!Send(queue_.front())) break;
    queue_.pop_front();
  }
}

void MqttSession::Subscribe(const std::string& filter) {
  if (std::find(subscriptions_.begin(), subscriptions_.end(), filter) != subscriptions_.end())
    return;
  subscriptions_.push_back(filter);
  if (state_ == MqttState::kOnline && mosq_) mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
}

void MqttSession::Unsubscribe(const std::string& filter) {
  auto it = std::find(subscriptions_.begin(), subscriptions_.end(), filter);
  if (it == subscriptions_.end()) return;
  subscriptions_.erase(it);
  if (state_ == MqttState::kOnline && mosq_) mosquitto_unsubscribe(mosq_, nullptr, filter.c_str());
  received_.clear();
}

std::optional<MqttMessage> MqttSession::TakeReceived() {
  if (received_.empty()) return std::nullopt;
  MqttMessage m = std::move(received_.front());
  received_.pop_front();
  return m;
}

void MqttSession::ServeWithin(int64_t ms) {
  if (!mosq_) return;
  pollfd p{mosquitto_socket(mosq_), POLLIN, 0};
  if (mosquitto_want_write(mosq_)) p.events |= POLLOUT;
  const bool ready = p.fd >= 0 && PollUs(&p, 1, ms * 1000) > 0;
  Serve(ready && (p.revents & (POLLIN | POLLERR | POLLHUP)));
}

void MqttSession::Serve(bool readable) {
  if (!mosq_) return;
  lastErrno_ = 0;
  int rc = MOSQ_ERR_SUCCESS;
  if (readable) {
    rc = mosquitto_loop_read(mosq_, kReadPackets);
    if (rc == MOSQ_ERR_ERRNO) lastErrno_ = errno;
  }
  if (rc == MOSQ_ERR_SUCCESS && mosq_ && mosquitto_socket(mosq_) >= 0) {
    HandOver();
    if (mosquitto_want_write(mosq_)) {
      rc = mosquitto_loop_write(mosq_, kReadPackets);
      if (rc == MOSQ_ERR_ERRNO) lastErrno_ = errno;
    }
  }
  if (rc == MOSQ_ERR_SUCCESS && mosq_) rc = mosquitto_loop_misc(mosq_);
  if (rc != MOSQ_ERR_SUCCESS || (mosq_ && mosquitto_socket(mosq_) < 0)) {
    if (detail_.empty() && rc != MOSQ_ERR_SUCCESS) ErrorOf(rc);
    broken_ = true;
  }
}

void MqttSession::Lose() {
  // The unacknowledged messages go again, before the ones behind them.
  while (!inflight_.empty()) {
    queue_.push_front(std::move(inflight_.back().second));
    inflight_.pop_back();
  }
  Trim();
  Close();
  state_ = MqttState::kWaiting;
  retryAtMs_ = NowMs() + retryMs_;
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

void MqttSession::Service() {
  if (state_ == MqttState::kOff) return;
  if (state_ == MqttState::kWaiting) {
    if (NowMs() < retryAtMs_) return;
    if (Start() != MqttError::kNone) {
      Lose();
      return;
    }
  }
  if (!mosq_) return;
  for (int i = 0; i < 64; ++i) {
    pollfd p{mosquitto_socket(mosq_), POLLIN, 0};
    const bool readable = p.fd >= 0 && PollUs(&p, 1, 0) > 0;
    Serve(readable);
    if (!readable || broken_ || !mosq_) break;
  }
  if (broken_ || (connack_ && *connack_ != 0) ||
      (state_ == MqttState::kConnecting && NowMs() >= attemptDeadlineMs_))
    Lose();
}

int MqttSession::Descriptor() const { return mosq_ ? mosquitto_socket(mosq_) : -1; }

bool MqttSession::WantsWrite() const { return mosq_ && mosquitto_want_write(mosq_); }

int64_t MqttSession::DueInMs() const {
  const int64_t keepAliveMs = 1000;
  if (state_ != MqttState::kWaiting) return keepAliveMs;
  return std::min(keepAliveMs, std::max<int64_t>(1, RetryInMs()));
}

void MqttSession::Wait(Clock& clock, int ms, bool wakeOnMessage) {
  if (!Active()) {
    clock.Delay(ms);
    return;
  }
  const int64_t deadline = NowMs() + ms;
  for (;;) {
    Service();
    if (StopSignal() != 0) return;  // the program is asked to end
    if (wakeOnMessage && !received_.empty()) return;
    int64_t left = deadline - NowMs();
    if (left <= 0) return;
    // The keep-alive and a due reconnect are looked at at least each second.
    left = std::min<int64_t>(left, 1000);
    if (state_ == MqttState::kWaiting) left = std::min(left, std::max<int64_t>(1, RetryInMs()));
    const int fd = mosq_ ? mosquitto_socket(mosq_) : -1;
    if (fd < 0) {
      clock.Delay(static_cast<int>(left));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (mosquitto_want_write(mosq_)) p.events |= POLLOUT;
    PollUs(&p, 1, left * 1000);
  }
}

void MqttSession::OnConnect(mosquitto*, void* self, int rc) {
  auto* s = static_cast<MqttSession*>(self);
  s->connack_ = rc;
  if (rc != 0) return;
  s->state_ = MqttState::kOnline;
  s->retryMs_ = kFirstRetryMs;
  // "online" first, then the subscriptions, then what waited.
  s->queue_.push_front({TopicUnder(s->target_.prefix, "status"), "online", 1, true});
  for (const std::string& filter : s->subscriptions_)
    mosquitto_subscribe(s->mosq_, nullptr, filter.c_str(), 1);
  s->HandOver();
}

void MqttSession::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttSession*>(self)->broken_ = true;
}

void MqttSession::OnPublish(mosquitto*, void* self, int mid) {
  auto* s = static_cast<MqttSession*>(self);
  auto it = std::find_if(s->inflight_.begin(), s->inflight_.end(),
                         [&](const auto& entry) { return entry.first == mid; });
  if (it == s->inflight_.end()) return;
  s->inflight_.erase(it);
  ++s->sent_;
}

void MqttSession::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<MqttSession*>(self);
  if (!m || !m->topic || s->received_.size() >= kMaxReceived) return;
  MqttMessage in;
  in.topic.assign(m->topic, strnlen(m->topic, kMaxTopicBytes));
  // One byte more than a write request may have marks a payload too long.
  const size_t length = m->payloadlen > 0 ? static_cast<size_t>(m->payloadlen) : 0;
  if (m->payload) in.payload.assign(static_cast<const char*>(m->payload),
                                    std::min(length, kMaxSetPayloadBytes + 1));
  in.qos = m->qos;
  in.retain = m->retain;
  s->received_.push_back(std::move(in));
}

}  // namespace quorvant
