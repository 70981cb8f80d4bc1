// The broker connection over libmosquitto's external-loop calls: a new
// handle for each connect, MQTT 5 or 3.1.1 as asked, the loop stepped by the
// caller and never from a thread of the library, so every callback runs on
// the caller's thread, inside the call that caused it. Over TLS the library
// runs on a context of ours: the broker's certificate is checked by the
// program's one host-name rule (hw/tls_openssl.h), and a failed check says
// which way it failed.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hw/host.h"
#include "hw/tls_openssl.h"

namespace quorvant {

namespace {

constexpr int kPacketsPerStep = 1000;

void InitLibrary() {
  static const bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

BrokerStatus StatusOf(int rc) {
  BrokerStatus status;
  if (rc == MOSQ_ERR_SUCCESS) return status;
  // errno is taken before anything else can change it.
  status.sysErrno = rc == MOSQ_ERR_ERRNO ? errno : 0;
  status.text = mosquitto_strerror(rc);
  switch (rc) {
    case MOSQ_ERR_EAI:
      status.code = BrokerCode::kUnknownHost;
      break;
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      status.code = BrokerCode::kTls;
      break;
    case MOSQ_ERR_ERRNO:
      status.code = BrokerCode::kSystem;
      break;
    case MOSQ_ERR_CONN_LOST:
      status.code = BrokerCode::kConnectionLost;
      break;
    case MOSQ_ERR_PROTOCOL:
      status.code = BrokerCode::kProtocol;
      break;
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_MALFORMED_UTF8:
      status.code = BrokerCode::kRejected;
      break;
    case MOSQ_ERR_NO_CONN:
      status.code = BrokerCode::kNoConnection;
      break;
    default:
      status.code = BrokerCode::kFailed;
      break;
  }
  return status;
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// An MQTT 5 reason code of a CONNACK as the 3.1.1 code of the same meaning;
// one 3.1.1 has none of stays as it is.
int AsConnack311(int reason) {
  switch (reason) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return kConnackProtocolVersion;
    case MQTT_RC_CLIENTID_NOT_VALID:
      return kConnackIdentifier;
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
      return kConnackUnavailable;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      return kConnackBadLogin;
    case MQTT_RC_NOT_AUTHORIZED:
      return kConnackNotAuthorised;
    default:
      return reason;
  }
}

// What the certificate check of one TLS connect found.
struct TlsCheck {
  long error = X509_V_OK;          // the first error
  std::vector<std::string> names;  // of the broker's own certificate
};

// The whole check of the broker's certificate chain, in place of the
// library's (whose callback knows nothing of a context of ours): OpenSSL's
// checks with the host-name rule of the context, and what they found noted
// for the message.
int CheckChain(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<TlsCheck*>(arg);
  X509_STORE_CTX_set_verify_cb(store, [](int ok, X509_STORE_CTX*) { return ok; });
  const int ok = X509_verify_cert(store);
  check->names = SubjectAltNames(X509_STORE_CTX_get0_cert(store));
  if (ok != 1 && check->error == X509_V_OK) check->error = X509_STORE_CTX_get_error(store);
  return ok;
}

// An encrypted key is refused instead of asking for its pass phrase on the
// console.
int NoPassword(char*, int, int, void*) { return 0; }

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The client context of a TLS connect to `host`: TLS 1.2 or later, the CA
// file's certificates trusted and no others, a client certificate when one
// is given; nothing when the files are refused.
std::unique_ptr<SSL_CTX, SslCtxFree> ClientContext(const BrokerConnect& o, TlsCheck& check) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* c = ctx.get();
  if (!c || SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1) return nullptr;
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_default_passwd_cb(c, NoPassword);
  if (SSL_CTX_load_verify_file(c, o.cafile.c_str()) != 1) return nullptr;
  if (!o.certfile.empty() &&
      (SSL_CTX_use_certificate_chain_file(c, o.certfile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(c, o.keyfile.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_check_private_key(c) != 1))
    return nullptr;
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  RequirePeerName(SSL_CTX_get0_param(c), o.host);
  SSL_CTX_set_cert_verify_callback(c, CheckChain, &check);
  return ctx;
}

class MosquittoBroker : public Broker {
 public:
  MosquittoBroker() = default;
  ~MosquittoBroker() override { Close(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  BrokerStatus Connect(const BrokerConnect& o, BrokerListener& listener) override {
    InitLibrary();
    Close();
    mosq_ = mosquitto_new(o.clientId.c_str(), o.cleanSession, this);
    if (!mosq_) {
      BrokerStatus failed{BrokerCode::kSystem, errno, {}};
      failed.text = std::strerror(failed.sysErrno);
      return failed;
    }
    listener_ = &listener;
    v5_ = o.protocol == kMqtt5;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         v5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(o.maxInflight));
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
    if (o.password) {
      if (BrokerStatus s = StatusOf(mosquitto_username_pw_set(mosq_, OrNull(o.username),
                                                              o.password->c_str()));
          !s.ok())
        return s;
    } else if (!o.username.empty()) {
      mosquitto_username_pw_set(mosq_, o.username.c_str(), nullptr);
    }
    if (!o.will.topic.empty()) {
      mosquitto_will_set(mosq_, o.will.topic.c_str(), static_cast<int>(o.will.payload.size()),
                         o.will.payload.data(), o.will.qos, o.will.retain);
    }
    handshaking_ = false;
    if (!o.cafile.empty()) {
      check_ = {};
      ssl_ = ClientContext(o, check_);
      // The library takes its own reference to the context it is given.
      if (!ssl_ ||
          mosquitto_tls_set(mosq_, o.cafile.c_str(), nullptr, OrNull(o.certfile),
                            OrNull(o.keyfile), NoPassword) != MOSQ_ERR_SUCCESS ||
          mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ssl_.get()) != MOSQ_ERR_SUCCESS ||
          // The host name is checked by the context's rule, not the library's.
          mosquitto_tls_insecure_set(mosq_, true) != MOSQ_ERR_SUCCESS)
        return BrokerStatus{BrokerCode::kTlsFiles, 0, "certificate or key file"};
    }
    if (v5_ && !o.cleanSession) KeepSession();
    return Checked(StatusOf(mosquitto_connect_async(mosq_, o.host.c_str(), o.port, o.keepalive)));
  }

  BrokerStatus Disconnect() override {
    return mosq_ ? StatusOf(mosquitto_disconnect(mosq_)) : StatusOf(MOSQ_ERR_NO_CONN);
  }

  void Close() override {
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    listener_ = nullptr;
    ssl_.reset();
  }

  BrokerStatus Publish(const MqttMessage& m, int& mid) override {
    if (!mosq_) return StatusOf(MOSQ_ERR_NO_CONN);
    return StatusOf(mosquitto_publish(mosq_, &mid, m.topic.c_str(),
                                      static_cast<int>(m.payload.size()), m.payload.data(), m.qos,
                                      m.retain));
  }

  BrokerStatus Subscribe(const std::string& filter, int qos, int& mid) override {
    if (!mosq_) return StatusOf(MOSQ_ERR_NO_CONN);
    if (v5_)
      return StatusOf(mosquitto_subscribe_v5(mosq_, &mid, filter.c_str(), qos,
                                             MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr));
    return StatusOf(mosquitto_subscribe(mosq_, &mid, filter.c_str(), qos));
  }

  BrokerStatus Unsubscribe(const std::string& filter) override {
    if (!mosq_) return StatusOf(MOSQ_ERR_NO_CONN);
    return StatusOf(mosquitto_unsubscribe(mosq_, nullptr, filter.c_str()));
  }

  BrokerStatus Read() override {
    if (BrokerStatus early = Handshaking(); !early.ok()) return early;
    if (!mosq_) return StatusOf(MOSQ_ERR_NO_CONN);
    return Checked(StatusOf(mosquitto_loop_read(mosq_, kPacketsPerStep)));
  }
  BrokerStatus Write() override {
    if (BrokerStatus early = Handshaking(); !early.ok()) return early;
    if (!mosq_) return StatusOf(MOSQ_ERR_NO_CONN);
    return Checked(StatusOf(mosquitto_loop_write(mosq_, kPacketsPerStep)));
  }
  BrokerStatus Misc() override {
    return StatusOf(mosq_ ? mosquitto_loop_misc(mosq_) : MOSQ_ERR_NO_CONN);
  }

  int Fd() const override { return mosq_ ? mosquitto_socket(mosq_) : -1; }
  bool Open() const override { return Fd() >= 0; }
  bool WantsWrite() const override { return mosq_ && mosquitto_want_write(mosq_); }

 private:
  // Over MQTT 5 a broker ends a session at the disconnect unless the connect
  // asks for it to be kept (its expiry interval), and only the blocking
  // connect takes properties. That call keeps the properties it is given on
  // the handle before it checks its arguments, so one made with a keepalive
  // below the library's least stores them, connects nowhere and fails; the
  // connect that follows sends them. "Never expires": the broker's own limit
  // applies.
  void KeepSession() {
    mosquitto_property* properties = nullptr;
    if (mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     UINT32_MAX) != MOSQ_ERR_SUCCESS)
      return;
    constexpr int kRefusedKeepalive = 1;
    mosquitto_connect_bind_v5(mosq_, "localhost", 1883, kRefusedKeepalive, nullptr, properties);
    mosquitto_property_free_all(&properties);
  }

  static BrokerListener* ListenerOf(void* self) {
    return static_cast<MosquittoBroker*>(self)->listener_;
  }
  static void OnConnect(mosquitto*, void* self, int rc) {
    BrokerListener* l = ListenerOf(self);
    if (!l) return;
    if (static_cast<MosquittoBroker*>(self)->v5_)
      l->Connected(AsConnack311(rc), mosquitto_reason_string(rc));
    else
      l->Connected(rc, mosquitto_connack_string(rc));
  }
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
    BrokerListener* l = ListenerOf(self);
    if (!l) return;
    // A code of 0x80 or more refuses (3.1.1's failure, MQTT 5's reason codes).
    bool all = count > 0 && granted != nullptr;
    for (int i = 0; all && i < count; ++i) all = granted[i] < 0x80;
    l->Subscribed(mid, all);
  }
  static void OnDisconnect(mosquitto*, void* self, int) {
    if (BrokerListener* l = ListenerOf(self)) l->Disconnected();
  }
  static void OnPublish(mosquitto*, void* self, int mid) {
    if (BrokerListener* l = ListenerOf(self)) l->Published(mid);
  }
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
    BrokerListener* l = ListenerOf(self);
    if (!l || !m || !m->topic) return;
    BrokerMessage in;
    in.topic = m->topic;
    if (m->payload && m->payloadlen > 0)
      in.payload = std::string_view(static_cast<const char*>(m->payload),
                                    static_cast<size_t>(m->payloadlen));
    in.qos = m->qos;
    in.retain = m->retain;
    l->Message(in);
  }

  // While a TLS handshake is under way, what the library would not tell: a
  // connect that was refused (it would try for ever), a peer that closed
  // without a word (no TLS peer).
  BrokerStatus Handshaking() {
    const int fd = mosq_ ? mosquitto_socket(mosq_) : -1;
    auto* ssl = mosq_ ? static_cast<SSL*>(mosquitto_ssl_get(mosq_)) : nullptr;
    handshaking_ = ssl_ && fd >= 0 && (ssl == nullptr || !SSL_is_init_finished(ssl));
    if (!handshaking_) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
      return Checked({BrokerCode::kSystem, error, std::strerror(error)});
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    char byte = 0;
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) return {};
    // At its end: a connect that never came about, or a peer that hung up.
    // Bytes of the handshake sent mean the connection was there: a peer that
    // then reset it (after which the socket has no peer any more) hung up too.
    BIO* out = ssl != nullptr ? SSL_get_wbio(ssl) : nullptr;
    if (out != nullptr && BIO_number_written(out) > 0)
      return NotTls("connection closed in the TLS handshake");
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      return {BrokerCode::kSystem, ECONNREFUSED, std::strerror(ECONNREFUSED)};
    return NotTls("connection closed in the TLS handshake");
  }

  static BrokerStatus NotTls(std::string why) {
    BrokerStatus status{BrokerCode::kTls, 0, std::move(why)};
    status.tls = NetError::kTlsNotTls;
    return status;
  }

  // A failed TLS step with the certificate check's finding; a connection
  // dropped in the handshake without one had no TLS peer.
  BrokerStatus Checked(BrokerStatus status) {
    if (status.ok() || !ssl_) return status;
    if (check_.error != X509_V_OK) {
      status.code = BrokerCode::kTls;
      status.tls = VerifyFailure(check_.error);
      if (status.tls == NetError::kTlsNameMismatch) status.peerNames = check_.names;
      return status;
    }
    const bool dropped = status.code == BrokerCode::kConnectionLost ||
                         (status.code == BrokerCode::kSystem &&
                          (status.sysErrno == ECONNRESET || status.sysErrno == EPIPE));
    if (handshaking_ && dropped) return NotTls(status.text);
    return status;
  }

  mosquitto* mosq_ = nullptr;
  BrokerListener* listener_ = nullptr;
  bool v5_ = true;
  std::unique_ptr<SSL_CTX, SslCtxFree> ssl_;  // our reference to the TLS context
  TlsCheck check_;
  bool handshaking_ = false;  // a TLS handshake was under way at the step's start
};

}  // namespace

std::unique_ptr<Broker> MakeHostBroker() { return std::make_unique<MosquittoBroker>(); }

}  // namespace quorvant
