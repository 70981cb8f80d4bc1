// The one connection to an MQTT broker, over a Broker (mqtt/broker.h). Its
// socket is served from the program's one wait (a source of it: Fd, Holds,
// WantsWrite, DueMs, then Serve) or without waiting (Service), never from a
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
#include <string_view>
#include <utility>
#include <vector>

#include "modbus/link/waiter.h"
#include "mqtt/broker.h"
#include "mqtt/broker_hosts.h"
#include "shell/clock.h"
#include "sys/record_log.h"

namespace quorvant {

constexpr int kMaxMqttQueue = 1'000'000;
constexpr int kMaxMqttWritesPerS = 1000;

// The [mqtt] section of the program configuration.
// What a message of one value carries: its text, a JSON object with its
// unit and time, a line of the InfluxDB line protocol.
enum class MqttPayload : uint8_t { kText, kJson, kLine };

struct MqttSettings {
  std::string host = "localhost";
  int port = 1883;
  std::vector<BrokerAddress> hosts;  // given: the brokers in turn, in place of host and port
  std::string clientId;  // empty: quorvant-HOST-PID
  bool cleanSession = true;  // off: the broker keeps the session over reconnects
  std::string username;
  std::string passwordFile;  // the password is its first line, read at each connect
  int keepalive = 30;        // seconds
  int qos = 1;
  bool retain = true;
  std::string prefix;  // empty: quorvant/PROJECT
  std::string cafile, certfile, keyfile;  // cafile given: TLS
  int queue = 10000;                      // QoS 1 messages kept while away
  int maxWritesPerS = 20;                 // write requests from the broker taken a second
  MqttPayload payload = MqttPayload::kText;  // of the messages of one value
  int spoolMb = 100;  // QoS 1 messages kept on disk while the broker is away (0: none)
  int degradeAfter = 3;  // polls in a row that read nothing before "offline"
  bool discovery = false;  // homeassistant: a retained config message a point of a map poll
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
  kTurnedAway,    // the broker refused the connect otherwise; Detail() says why
  kTls,           // the TLS set-up or handshake failed
  kTimedOut,      // no answer within the timeout
  kPasswordFile,  // the password file cannot be read
  kEscaped,       // Esc broke the wait off
  kFailed,        // anything else; Detail() says what
};

// True for a connect that did not reach a broker that may come later (no one
// listening, no answer, no route, the connection dropped, the broker busy),
// as against one that answered no or cannot be reached as set (a login, a
// certificate, a host name, a file, Esc).
bool NotReachedYet(MqttError error);

// What a connect needs besides the settings; the command fills it.
struct MqttTarget {
  std::string host;
  int port = 1883;
  // Given: the brokers tried in turn, host and port then naming the first.
  std::vector<BrokerAddress> hosts;
  std::string prefix;  // the prefix in force, default filled in
  // Paths as the files are opened: relative ones already resolved.
  std::string passwordFile, cafile, certfile, keyfile;
  int timeoutMs = 1000;
};

// How a connect waits for the broker's answer: up to `timeoutUs` on the
// session's item (its readiness set on return) and on whatever may break the
// connect off; false once it was broken off. The program's waits in its one
// wait with the keys beside the session, Esc breaking off
// (commands/waits.h); without one a connect waits on the socket alone.
using MqttConnectWait = std::function<bool(WaitItem& session, int64_t timeoutUs)>;

class MqttSession : private BrokerListener, public Waitable {
 public:
  // Messages the broker sent us that wait to be taken (write requests);
  // more are dropped.
  static constexpr size_t kMaxReceived = 1000;
  // QoS 1 messages handed to the broker and not yet acknowledged.
  static constexpr size_t kWindow = 100;
  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kLastRetryMs = 30000;
  // How often the keep-alive and the protocol's timers are looked at.
  static constexpr int64_t kLookEveryMs = 1000;

  // Times are the clock's monotonic milliseconds.
  MqttSession(Broker& broker, Clock& clock, MqttConnectWait connectWait = {});
  ~MqttSession() override;
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  MqttSettings settings;

  // Connects and waits for the broker's answer (the target's timeout) in the
  // connect wait. An open connection is closed first. On success
  // `PREFIX/status` is "online", retained; the will says "offline".
  MqttError Connect(const MqttTarget& target);
  // With several brokers Connect tries each in turn until one takes the
  // connection, and stops at an answer that no other broker would change
  // (Esc, the password file); the outcome is the last one's.
  //
  // After a Connect that did not reach the broker: the session goes on as
  // after a lost connection, trying again later (1 s, 2 s, ... 30 s) from
  // the program's waits, QoS 1 messages queued meanwhile. With several
  // brokers a lost or failed connection is followed at once by a try of the
  // next one; the back-off comes between rounds of the list, a round
  // starting at the broker that was lost.
  void KeepTrying();
  // Says "offline", sends what waits (within the timeout) and disconnects.
  // What the spool holds stays there for a later connect.
  void Off();

  // While the broker is away, and until what waited has gone, QoS 1
  // messages wait in `spool` (sys/record_log.h), so that a kill or a
  // restart loses none; they go out in order after the reconnect, each
  // removed once the broker has acknowledged it. Set once.
  void SetSpool(std::unique_ptr<RecordLog> spool);
  bool HasSpool() const { return spool_ != nullptr; }
  // Messages in the spool; those the spool dropped past its limit.
  int64_t Spooled() const { return spool_ ? static_cast<int64_t>(spool_->Records()) : 0; }
  int64_t SpoolDropped() const { return spoolDropped_; }

  // Hands a message over. Online it goes out at once; while the broker is
  // away a QoS 1 message waits in the queue (the oldest dropped past its
  // bound) and a QoS 0 message is dropped. False when the session is off.
  bool Publish(MqttMessage message);
  // A subscription kept over reconnects, until Unsubscribe.
  void Subscribe(const std::string& filter);
  void Unsubscribe(const std::string& filter);
  // The next message the broker sent on a subscription, oldest first.
  std::optional<MqttMessage> TakeReceived();
  // The subscriptions the broker refused, until it takes them (each one in
  // force is asked for again at every connect) or the session goes off.
  const std::vector<std::string>& RefusedSubscriptions() const { return refused_; }
  // Each refused subscription once while it is subscribed: to be said.
  std::optional<std::string> TakeRefusal();

  // Serves the socket without waiting: reads, writes, keeps alive, starts a
  // due reconnect.
  void Service();

  // What one wait needs to serve the session, as a source of it: the
  // descriptor to watch for reading (-1: none), and for writing too while
  // WantsWrite; whether the broker holds what no descriptor shows; the time
  // by which Serve is wanted whatever the descriptor does (the keep-alive, a
  // due reconnect, a connect's deadline; now when the broker holds news;
  // INT64_MAX when off).
  int Fd() const override;
  bool Holds() const override;
  bool WantsWrite() const;
  int64_t DueMs() const;
  // Whether a message the broker sent waits to be taken (TakeReceived).
  bool HasReceived() const { return !received_.empty(); }
  // One step after such a wait, without waiting: reads when `readable`,
  // writes what waits when `writable`, keeps alive, starts a due reconnect.
  void Serve(bool readable, bool writable);

  MqttState State() const { return state_; }
  bool Active() const { return state_ != MqttState::kOff; }
  // "host:port" of the broker in use (or last used).
  std::string Endpoint() const;
  // The brokers of the connect in force (one when no list was given), and
  // the place in it of the one in use or tried next.
  const std::vector<BrokerAddress>& Hosts() const { return ring_; }
  size_t HostIndex() const { return at_; }
  // How often the session came online on another broker than the one it was
  // on before, since the last Connect.
  int64_t Moves() const { return moves_; }
  const std::string& Prefix() const { return target_.prefix; }
  // The client identifier a connect uses: the settings' or quorvant-HOST-PID.
  std::string ClientId() const;
  const std::string& Detail() const { return detail_; }
  // After kTls: which way the handshake failed when that is known (a TLS
  // kind of NetError, else kNone), and for a name mismatch the names the
  // broker's certificate has.
  NetError TlsFailure() const { return tlsFailure_; }
  const std::vector<std::string>& PeerNames() const { return peerNames_; }
  int64_t Sent() const { return sent_; }
  int64_t Queued() const { return static_cast<int64_t>(queue_.size() + inflight_.size()); }
  int64_t Dropped() const { return dropped_; }
  // Milliseconds to the next reconnect, while waiting for it.
  int64_t RetryInMs() const;
  // The protocol of the connection in force or last made (kMqtt5 or
  // kMqtt311): MQTT 5 unless the broker speaks only 3.1.1.
  int Protocol() const { return connectedProtocol_; }

 private:
  struct Ready {
    bool readable = false;
    bool writable = false;
  };

  // What the broker reports, from inside its calls.
  void Connected(int code, std::string_view words) override;
  void Disconnected() override;
  void Published(int mid) override;
  void Message(const BrokerMessage& message) override;
  void Subscribed(int mid, bool granted) override;

  MqttError Start();  // a new connection, its answer still to come
  MqttError Attempt();  // Start, waiting for the answer: Connect's try of one broker
  void PointAt(size_t index);  // the broker of the ring the next Start goes to
  void Advance();  // on to the next broker, at once or after the back-off
  bool Attend();      // false when there is nothing to serve now
  void Step(bool readable, bool writable);
  void Settle();      // a lost or refused connection back to waiting
  bool FallBack();    // true when a refused MQTT 5 connect is to be made in 3.1.1
  void AskFor(const std::string& filter);  // a subscription on the connection
  void ServeWithin(int64_t ms);  // waits up to `ms` for the socket, then a step
  bool AwaitAnswer(WaitItem& item, int64_t us);  // the connect wait; false: broken off
  Ready WaitSocket(int64_t us, bool read, bool write);
  void HandOver();
  // The QoS 1 messages of the queue into the spool, but the status ones.
  void SpoolQueue();
  // A spool that has records not handed over yet.
  bool SpoolWaiting() const { return spool_ && spoolLoaded_.size() < spool_->Records(); }
  void Lose();  // back to waiting, the unacknowledged messages queued again
  void Close();
  void Trim();
  bool Send(const MqttMessage& message);
  MqttError ErrorOf(const BrokerStatus& status);
  int64_t NowMs() const { return clock_.MonotonicMs(); }

  Broker& broker_;
  Clock& clock_;
  MqttConnectWait connectWait_;
  bool started_ = false;  // the broker holds a connection of ours
  MqttState state_ = MqttState::kOff;
  MqttTarget target_;
  std::string detail_;
  NetError tlsFailure_ = NetError::kNone;
  std::vector<std::string> peerNames_;
  std::optional<int> connack_;  // the broker's answer to the connect
  std::string connackWords_;    // its words for a refusal
  bool broken_ = false;          // the connection ended
  int lastErrno_ = 0;            // of the last socket call that failed
  int64_t attemptDeadlineMs_ = 0;
  int64_t retryAtMs_ = 0;
  int64_t lastStepMs_ = 0;
  int retryMs_ = kFirstRetryMs;
  int protocol_ = kMqtt5;           // what the next connect asks for
  int connectedProtocol_ = kMqtt5;  // what the connection in force speaks
  std::vector<BrokerAddress> ring_;  // the brokers in turn
  size_t at_ = 0;                    // the one in use or tried next
  size_t roundStart_ = 0;            // where the round of tries began
  std::optional<size_t> onlineAt_;   // the one last online
  int64_t moves_ = 0;

  std::deque<MqttMessage> queue_;                    // not yet handed over
  std::deque<std::pair<int, MqttMessage>> inflight_;  // handed over, by mid
  std::deque<MqttMessage> received_;
  std::deque<std::string> subscriptions_;
  std::deque<std::pair<int, std::string>> asked_;  // subscriptions not answered yet, by mid
  std::vector<std::string> refused_;  // by the broker, until it takes them
  std::vector<std::string> told_;     // refusals handed to TakeRefusal, or waiting there
  std::deque<std::string> untold_;
  int64_t sent_ = 0;
  int64_t dropped_ = 0;
  std::unique_ptr<RecordLog> spool_;
  // The spool's records handed over, oldest first: their mid, acknowledged.
  std::deque<std::pair<int, bool>> spoolLoaded_;
  bool statusFirst_ = false;  // "online" of a new connection goes before the spool
  int64_t spoolDropped_ = 0;
};

}  // namespace quorvant
