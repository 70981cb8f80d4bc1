// The one connection to an MQTT broker. libmosquitto does the protocol; its
// socket is served from the program's own waits (Service, Wait), never from a
// thread of its own, so every callback runs on the command thread. QoS 1
// messages wait in a bounded queue of ours while the broker is away and go
// out in order after the reconnect; the session never prints: the commands
// say what it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/clock.h"

struct mosquitto;
struct mosquitto_message;

namespace quorvant {

// The [mqtt] section of the program configuration.
struct MqttSettings {
  std::string host = "localhost";
  int port = 1883;
  std::string clientId;  // empty: quorvant-HOST-PID
  std::string username;
  std::string passwordFile;  // the password is its first line, read at each connect
  int keepalive = 30;        // seconds
  int qos = 1;
  bool retain = true;
  std::string prefix;  // empty: quorvant/PROJECT
  std::string cafile, certfile, keyfile;  // cafile given: TLS
  int queue = 10000;                      // QoS 1 messages kept while away
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

enum class MqttState : uint8_t {
  kOff,         // not connected, nothing kept
  kConnecting,  // a connect or a reconnect is under way
  kOnline,      // the broker took the connection
  kWaiting,     // the connection was lost; the next try is due later
};

enum class MqttError : uint8_t {
  kNone,
  kRefused,       // nobody listens there
  kUnknownHost,   // the name does not resolve
  kBadLogin,      // the broker refused the user name or password
  kNotAllowed,    // the broker refused this client
  kTls,           // the TLS set-up or handshake failed
  kTimedOut,      // no answer within the timeout
  kPasswordFile,  // the password file cannot be read
  kEscaped,       // Esc broke the wait off
  kFailed,        // anything else; Detail() says what
};

// What a connect needs besides the settings; the command fills it.
struct MqttTarget {
  std::string host;
  int port = 1883;
  std::string prefix;  // the prefix in force, default filled in
  // Paths as the files are opened: relative ones already resolved.
  std::string passwordFile, cafile, certfile, keyfile;
  int timeoutMs = 1000;
};

class MqttSession {
 public:
  // Messages the broker sent us that wait to be taken (write requests);
  // more are dropped.
  static constexpr size_t kMaxReceived = 1000;
  // QoS 1 messages handed to libmosquitto and not yet acknowledged.
  static constexpr size_t kWindow = 100;
  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kLastRetryMs = 30000;

  MqttSession();
  ~MqttSession();
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  MqttSettings settings;

  // Connects and waits for the broker's answer (the target's timeout), with
  // `escaped` asked between waits. An open connection is closed first. On
  // success `PREFIX/status` is "online", retained; the will says "offline".
  MqttError Connect(const MqttTarget& target, const std::function<bool()>& escaped);
  // Says "offline", sends what waits (within the timeout) and disconnects.
  void Off();

  // Hands a message over. Online it goes out at once; while the broker is
  // away a QoS 1 message waits in the queue (the oldest dropped past its
  // bound) and a QoS 0 message is dropped. False when the session is off.
  bool Publish(MqttMessage message);
  // A subscription kept over reconnects, until Unsubscribe.
  void Subscribe(const std::string& filter);
  void Unsubscribe(const std::string& filter);
  // The next message the broker sent on a subscription, oldest first.
  std::optional<MqttMessage> TakeReceived();

  // Serves the socket without waiting: reads, writes, keeps alive, starts a
  // due reconnect.
  void Service();
  // Waits `ms` while serving the socket; with `wakeOnMessage` it returns as
  // soon as a message was received. Off, it is the clock's Delay.
  void Wait(Clock& clock, int ms, bool wakeOnMessage = false);

  MqttState State() const { return state_; }
  bool Active() const { return state_ != MqttState::kOff; }
  // "host:port" of the broker in use (or last used).
  std::string Endpoint() const;
  const std::string& Prefix() const { return target_.prefix; }
  const std::string& Detail() const { return detail_; }
  int64_t Sent() const { return sent_; }
  int64_t Queued() const { return static_cast<int64_t>(queue_.size() + inflight_.size()); }
  int64_t Dropped() const { return dropped_; }
  // Milliseconds to the next reconnect, while waiting for it.
  int64_t RetryInMs() const;

  // For a wait that serves the session beside other sources: the socket to
  // watch (-1: none), whether it has bytes to write, how long until Service
  // has work of its own (the keep-alive, looked at each second; a due
  // reconnect), and whether a received message waits to be taken.
  int Descriptor() const;
  bool WantsWrite() const;
  int64_t DueInMs() const;
  bool HasReceived() const { return !received_.empty(); }

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

  MqttError Start();  // a new handle and its connect
  void Serve(bool readable);
  void ServeWithin(int64_t ms);  // waits up to `ms` for the socket, then Serve
  void HandOver();
  void Lose();  // back to waiting, the unacknowledged messages queued again
  void Close();
  void Trim();
  bool Send(const MqttMessage& message);
  MqttError ErrorOf(int rc);
  static int64_t NowMs();

  mosquitto* mosq_ = nullptr;
  MqttState state_ = MqttState::kOff;
  MqttTarget target_;
  std::string detail_;
  std::optional<int> connack_;  // the broker's answer to the connect
  bool broken_ = false;          // the handle's connection ended
  int lastErrno_ = 0;            // of the last socket call that failed
  int64_t attemptDeadlineMs_ = 0;
  int64_t retryAtMs_ = 0;
  int retryMs_ = kFirstRetryMs;

  std::deque<MqttMessage> queue_;                    // not yet handed over
  std::deque<std::pair<int, MqttMessage>> inflight_;  // handed over, by mid
  std::deque<MqttMessage> received_;
  std::deque<std::string> subscriptions_;
  int64_t sent_ = 0;
  int64_t dropped_ = 0;
};

}  // namespace quorvant
