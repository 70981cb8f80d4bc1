// A connection to an MQTT broker as the session drives it: connect, publish,
// subscribe, and the loop steps that move its bytes, none of which waits.
// MQTT 5 or 3.1.1, as the connect asks; the broker's answers come in the
// 3.1.1 numbering whichever is spoken.
// The session waits on Fd() itself and calls the steps when it is ready;
// what the broker answers comes back through the listener. libmosquitto
// implements it (hw/mosquitto_broker.cpp); tests use a scripted double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modbus/link/network.h"

namespace quorvant {

struct MqttMessage {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

// A message the broker sent, as it arrived: valid only during the call that
// hands it over. The receiver bounds what it keeps.
struct BrokerMessage {
  std::string_view topic;
  std::string_view payload;
  int qos = 0;
  bool retain = false;
};

// What a connect is made with. The password is handed over and forgotten:
// the caller wipes its copy once Connect returns.
struct BrokerConnect {
  std::string host;
  int port = 1883;
  std::string clientId;
  int keepalive = 30;     // seconds
  std::string username;   // empty: none
  std::optional<std::string> password;
  MqttMessage will;       // the broker publishes it when the connection is lost
  std::string cafile;     // given: TLS, the broker checked against it
  std::string certfile;   // a client certificate and its key, both or none
  std::string keyfile;
  int maxInflight = 20;   // QoS 1 messages sent and not yet acknowledged
  // kMqtt5 or kMqtt311. Over MQTT 5 subscriptions keep the retain flag of a
  // message as it was published (retain-as-published), also on live delivery.
  int protocol = 5;
};

constexpr int kMqtt5 = 5;
constexpr int kMqtt311 = 4;  // the protocol level of 3.1.1

// The broker's answers to a connect, as 3.1.1 numbers them (MQTT 5 reason
// codes are given as the 3.1.1 code of the same meaning, others as they are).
constexpr int kConnackAccepted = 0;
constexpr int kConnackProtocolVersion = 1;  // the broker does not speak the protocol asked
constexpr int kConnackIdentifier = 2;
constexpr int kConnackUnavailable = 3;
constexpr int kConnackBadLogin = 4;
constexpr int kConnackNotAuthorised = 5;

// How a call went. `text` is the library's own words for it, for details.
enum class BrokerCode : uint8_t {
  kOk,
  kUnknownHost,     // the name does not resolve
  kTls,             // the TLS handshake failed
  kTlsFiles,        // the certificate or key files were refused
  kSystem,          // a system call failed: sysErrno says why
  kConnectionLost,  // the connection ended
  kProtocol,        // the broker broke the protocol
  kRejected,        // a message no broker takes (bad topic, too long, bad UTF-8)
  kNoConnection,    // there is no connection to do it on
  kFailed,          // anything else
};

struct BrokerStatus {
  BrokerStatus() = default;
  BrokerStatus(BrokerCode c, int e, std::string t) : code(c), sysErrno(e), text(std::move(t)) {}

  BrokerCode code = BrokerCode::kOk;
  int sysErrno = 0;
  std::string text;
  // kTls: which way the handshake failed, when that is known (a TLS kind of
  // NetError: kTlsUnknownCa, kTlsNameMismatch, kTlsNotTls, ...), and for a
  // name mismatch the names the broker's certificate has ("DNS:broker.lan").
  NetError tls = NetError::kNone;
  std::vector<std::string> peerNames;
  bool ok() const { return code == BrokerCode::kOk; }
};

// Hears what happened on the connection. Called from inside the broker's
// calls (mostly the loop steps); it may call the broker again.
class BrokerListener {
 public:
  virtual ~BrokerListener() = default;
  // The broker's answer to the connect: 0 when it took it, else the return
  // code of its refusal (kConnack...), with the library's words for it.
  virtual void Connected(int code, std::string_view words) = 0;
  // The connection ended, asked for or not.
  virtual void Disconnected() = 0;
  // A publish went out (QoS 0) or was acknowledged (QoS 1).
  virtual void Published(int mid) = 0;
  virtual void Message(const BrokerMessage& message) = 0;
  // The broker's answer to the subscription `mid`: taken or refused.
  virtual void Subscribed(int /*mid*/, bool /*granted*/) {}
};

class Broker {
 public:
  virtual ~Broker() = default;
  // Starts a connection and returns without waiting for the answer, which
  // comes to `listener` from a later step; `listener` hears this connection
  // until Close or the next Connect. An open connection is dropped first.
  virtual BrokerStatus Connect(const BrokerConnect& options, BrokerListener& listener) = 0;
  // Queues a clean end (the will is not sent); Write sends it.
  virtual BrokerStatus Disconnect() = 0;
  // Drops the connection at once; the listener hears nothing more.
  virtual void Close() = 0;
  // Hands a message over; `mid` names it in Published.
  virtual BrokerStatus Publish(const MqttMessage& message, int& mid) = 0;
  // `mid` names it in Subscribed.
  virtual BrokerStatus Subscribe(const std::string& filter, int qos, int& mid) = 0;
  virtual BrokerStatus Unsubscribe(const std::string& filter) = 0;

  // The loop steps: what has arrived, what waits to go, and the keep-alive
  // with the timers of the protocol. None waits.
  virtual BrokerStatus Read() = 0;
  virtual BrokerStatus Write() = 0;
  virtual BrokerStatus Misc() = 0;

  // The connection's socket, -1 when there is none.
  virtual int Fd() const = 0;
  // True while a connection's socket is open (a double may have no Fd).
  virtual bool Open() const = 0;
  // True when bytes wait to be written.
  virtual bool WantsWrite() const = 0;
  // True when Read has something to hand over that a wait on Fd cannot see.
  virtual bool Holds() const { return false; }
};

// A broker for a program built without one: every connect fails.
Broker& NoBroker();

}  // namespace quorvant
