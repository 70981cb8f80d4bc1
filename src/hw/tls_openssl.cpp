// TLS streams and certificates with OpenSSL 3. A TLS stream runs over the
// Stream it wraps through a BIO of our own, so it sends and receives only by
// that stream's non-blocking calls: the handshake is stepped from the
// caller's wait loop and never blocks. TLS 1.2 or later, no compression, no
// renegotiation. With SSLKEYLOGFILE set, session keys are appended to that
// file in the key-log format, for decrypting a capture.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "hw/host.h"
#include "hw/tls_openssl.h"
#include "modbus/wire/tls_role.h"

namespace quorvant {

namespace {

// The first byte of a TLS record is its content type. Failure compares the peer's very first byte
// with these two to tell a TLS peer from one that speaks something else.
constexpr uint8_t kHandshakeRecord = 0x16;
constexpr uint8_t kAlertRecord = 0x15;
// A server that verifies its clients needs a session id context, or resumption fails. The
// terminator is left off where it is set, so 14 bytes count.
constexpr unsigned char kSessionContext[] = "quorvant-mbaps";

// An encrypted key is refused instead of asking for its pass phrase on the
// console.
int NoPassword(char*, int, int, void*) { return 0; }

// The pass phrase of a key, handed to the library when it asks, and whether
// it asked (the key is encrypted).
struct PassPhrase {
  std::optional<std::string> text;  // none: no password file
  bool asked = false;
  ~PassPhrase() {
    if (!text) return;
    // The writes go through a volatile pointer because the string is about to be freed, and the
    // compiler could drop plain stores that nobody reads.
    volatile char* p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  }
};

// `asked` is set before anything can fail, so LoadTlsContext can tell an encrypted key from a file
// that holds no key. A phrase longer than `size` is not cut to fit: nothing is given. No
// terminator is written, as the result carries the length.
int GivePassPhrase(char* into, int size, int, void* data) {
  auto* pass = static_cast<PassPhrase*>(data);
  pass->asked = true;
  if (!pass->text || size <= 0 || pass->text->size() > static_cast<size_t>(size)) return 0;
  std::memcpy(into, pass->text->data(), pass->text->size());
  return static_cast<int>(pass->text->size());
}

// The first line of the file, without its line end; nothing when it cannot
// be read or is longer than any pass phrase the library takes.
std::optional<std::string> FirstLine(const std::string& path) {
  constexpr size_t kLongest = 1024;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return std::nullopt;
  std::string line;
  line.reserve(kLongest + 1);  // never moved: no copy of the phrase is left behind
  for (int c; (c = std::fgetc(f.get())) != EOF && c != '\n';) {
    // The test runs before the push, so the line can reach 1025 bytes: a phrase of 1024 and the
    // '\r' removed below. One byte more ends the read with nothing, and the reserved capacity is
    // not exceeded.
    if (line.size() > kLongest) return std::nullopt;
    line.push_back(static_cast<char>(c));
  }
  // fgetc gives EOF both at the end and on an error, so a phrase cut short by a read error must be
  // told apart here. An empty file gives an empty phrase, not nothing.
  if (std::ferror(f.get())) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// This deleter and the three after it let unique_ptr own the library's objects, so the many early
// returns of the loaders free them.
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// What the context and its streams share: the library context and the
// client's sessions by endpoint. Streams keep it alive.
struct SharedState {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  // Each entry owns one reference, taken over in NewSession and given back when a newer session
  // replaces it or this state is destroyed.
  std::map<std::string, SSL_SESSION*> sessions;
  std::string keyLogPath;
  // When false, the client still checks the server's certificate chain, but not that the
  // certificate names the host.
  bool verifyName = true;
  std::vector<std::string> mismatchNames;  // of the last server that did not name the host
  ~SharedState() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
  }
};

// The role extension of a certificate, when it has exactly one valid one.
std::optional<std::string> RoleOf(X509* cert) {
  if (cert == nullptr) return std::nullopt;
  // The 1 accepts the dotted numeric form only, so the text is not looked up among the library's
  // object names.
  ASN1_OBJECT* oid = OBJ_txt2obj(kRoleExtensionOid, 1);
  if (oid == nullptr) return std::nullopt;
  const int at = X509_get_ext_by_OBJ(cert, oid, -1);
  // The second search starts after the first hit. A certificate with two role extensions is
  // ambiguous and gets no role, rather than the first one found.
  const bool another = at >= 0 && X509_get_ext_by_OBJ(cert, oid, at) >= 0;
  ASN1_OBJECT_free(oid);
  if (at < 0 || another) return std::nullopt;
  // The pointer is into the certificate, so nothing is freed here and the bytes are parsed while
  // `cert` lives.
  ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert, at));
  if (data == nullptr) return std::nullopt;
  return ParseRoleExtension(std::span<const uint8_t>(ASN1_STRING_get0_data(data),
                                                     static_cast<size_t>(ASN1_STRING_length(data))));
}

class OpenSslStream;

// The BIO under every TLS stream: its reads and writes are the wrapped
// stream's Receive and Send.
BIO_METHOD* StreamBioMethod();

// The SSL object sits between the caller and the wrapped stream: Send and Receive call into it,
// and it calls back through the BIO into RawWrite and RawRead. Application bytes pass only after
// Handshake has succeeded. Once End has run, the stream stays ended. The BIO and the SSL object
// both hold `this`, so the object must not be copied or moved.
class OpenSslStream : public TlsStream {
 public:
  OpenSslStream(std::shared_ptr<SharedState> state, std::unique_ptr<Stream> inner, bool server,
                std::string sessionKey)
      : state_(std::move(state)),
        inner_(std::move(inner)),
        server_(server),
        sessionKey_(std::move(sessionKey)) {
    ssl_ = SSL_new(state_->ctx.get());
    BIO* bio = BIO_new(StreamBioMethod());
    // Either allocation may have failed. BIO_free accepts null, and the stream starts out ended,
    // so Handshake, Send and Receive return at once; an `ssl_` that was made is freed by the
    // destructor.
    if (ssl_ == nullptr || bio == nullptr) {
      BIO_free(bio);
      End(NetError::kTlsFailed);
      return;
    }
    BIO_set_data(bio, this);
    // The library refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The same BIO serves both directions. The SSL object takes it over, and SSL_free frees it
    // once.
    SSL_set_bio(ssl_, bio, bio);
    // The library's callbacks get only the SSL pointer; StreamOf finds the stream through this.
    SSL_set_app_data(ssl_, this);
  }
  ~OpenSslStream() override {
    if (ssl_ != nullptr) {
      // SSL_shutdown must not follow a fatal error or an unfinished handshake, hence both flags.
      // It writes through the BIO into `inner_`, which still exists because members are destroyed
      // after this body. The peer's answer is not awaited.
      if (done_ && !ended_) SSL_shutdown(ssl_);  // close_notify, best effort
      SSL_free(ssl_);
    }
  }
  OpenSslStream(const OpenSslStream&) = delete;
  OpenSslStream& operator=(const OpenSslStream&) = delete;

  SSL* Ssl() { return ssl_; }
  bool Server() const { return server_; }
  const std::string& SessionKey() const { return sessionKey_; }
  SharedState& State() { return *state_; }
  void NoteCertificateAsked() { certificateAsked_ = true; }
  void NotePeerNames(std::vector<std::string> names) { peerNames_ = std::move(names); }

  // The BIO's two ends.
  int RawRead(char* out, int length) {
    // The result has three meanings that BioRead passes on: a positive count of bytes, 0 when the
    // wrapped stream has ended, and -1 when there is nothing yet.
    scratch_.clear();
    const size_t n = inner_->Receive(scratch_, static_cast<size_t>(length));
    if (n == 0) return inner_->Ended() ? 0 : -1;
    // The count is still 0 only at the first bytes received, so later chunks do not overwrite what
    // Failure looks at.
    if (rawReceived_ == 0) firstByte_ = static_cast<uint8_t>(scratch_[0]);
    rawReceived_ += n;
    std::memcpy(out, scratch_.data(), n);
    return static_cast<int>(n);
  }
  bool RawWrite(std::string_view bytes) { return inner_->Send(bytes); }

  int Fd() const override { return inner_->Fd(); }
  // Bytes already decrypted inside the SSL object do not make the descriptor readable again, so a
  // wait on Fd() alone would sleep on them.
  bool Holds() const override { return ssl_ != nullptr && !ended_ && SSL_pending(ssl_) > 0; }

  // Takes the handshake as far as the bytes at hand allow. False means either that more is needed
  // or that it failed; Ended() tells which. Calling it again after success does nothing.
  bool Handshake() override {
    if (done_) return true;
    if (ended_ || ssl_ == nullptr) return false;
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would make a plain "want read" look like a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    // Done whatever the result was: the step may have queued a handshake message, or the alert
    // that tells the peer why it failed.
    inner_->Flush();
    if (r == 1) {
      done_ = true;
      resumed_ = SSL_session_reused(ssl_) == 1;
      // Read only once the handshake is complete, so the role comes from a certificate that has
      // passed the check. The pointer is borrowed, and null when the peer sent none, which RoleOf
      // takes as no role.
      peerRole_ = RoleOf(SSL_get0_peer_certificate(ssl_));
      return true;
    }
    const int e = SSL_get_error(ssl_, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) End(Failure());
    return false;
  }
  bool HandshakeDone() const override { return done_; }
  std::optional<std::string> PeerRole() const override { return peerRole_; }
  bool Resumed() const override { return resumed_; }
  size_t ReceivedBytes() const override { return rawReceived_; }

  bool Send(std::string_view bytes) override {
    // Bytes offered before the handshake is done are refused, not queued, so the caller has to
    // keep them.
    if (ended_ || !done_) return false;
    while (!bytes.empty()) {
      ERR_clear_error();
      size_t written = 0;
      // BioWrite takes the whole record or fails, and sets no retry flag, so a result other than 1
      // is treated as the end of the stream and not as a reason to wait.
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
        End(Failure());
        return false;
      }
      bytes.remove_prefix(written);
    }
    return !ended_;
  }
  bool Flush() override { return inner_->Flush() && !ended_; }
  size_t Unsent() const override { return inner_->Unsent(); }

  size_t Receive(std::string& into, size_t max) override {
    if (ended_ || max == 0) return 0;
    // The caller may just keep receiving: each call steps the handshake, and the one that
    // completes it goes on to read data that came along with it.
    if (!done_ && !Handshake()) return 0;
    char buffer[4096];
    ERR_clear_error();
    size_t n = 0;
    // One call gives at most 4096 bytes. With a full record of 16384 and a larger `max`, 4096 are
    // returned and 12288 stay in the SSL object, which Holds() reports until they are read.
    if (SSL_read_ex(ssl_, buffer, std::min(max, sizeof buffer), &n) == 1) {
      into.append(buffer, n);
      return n;
    }
    const int e = SSL_get_error(ssl_, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // Reading can make the library write as well, such as an answer to a key update, so what it
      // queued is sent on before waiting for more.
      inner_->Flush();
      return 0;
    }
    // A zero return is the peer's close_notify, an orderly end. Anything else, including a
    // connection cut without it, is worked out by Failure.
    End(e == SSL_ERROR_ZERO_RETURN ? NetError::kClosed : Failure());
    return 0;
  }

  // The wrapped stream may have ended while decrypted bytes are still held. The stream then counts
  // as open until those are read.
  bool Ended() override { return ended_ || (inner_->Ended() && !Holds()); }
  NetError Error() const override {
    if (error_ != NetError::kNone) return error_;
    return inner_->Error();
  }
  std::string PeerName() const override { return inner_->PeerName(); }

 private:
  void End(NetError error) {
    ended_ = true;
    // The first error is kept, since later ones are mostly its consequences.
    if (error_ == NetError::kNone) error_ = error;
  }

  // Why the handshake or the session failed, from the certificate check,
  // the library's reason and what the peer sent.
  NetError Failure() {
    // The code must be read before the queue is cleared. Reasons are numbered per library, so one
    // from outside the SSL part is taken as 0 and matches none of the cases below.
    const unsigned long code = ERR_peek_last_error();
    const int reason = ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
    ERR_clear_error();
    // True when the server asked for a certificate and we had none to send. A general refusal by
    // the peer is then reported as the missing certificate.
    const bool wantedOurs = certificateAsked_ && SSL_get_certificate(ssl_) == nullptr;
    // Checked before the library's reason: a certificate we reject ends the handshake with a
    // general reason, while the verify result says what was wrong with it.
    if (const long verify = SSL_get_verify_result(ssl_); verify != X509_V_OK) {
      const NetError kind = VerifyFailure(verify);
      // Copied to the shared state so that MismatchNames can still give the names after this
      // stream is gone.
      if (kind == NetError::kTlsNameMismatch) state_->mismatchNames = peerNames_;
      return kind;
    }
    switch (reason) {
      // The first is the alert a client gets from a server that insists on a certificate; the
      // second is raised on our own side when we are that server.
      case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return NetError::kTlsNoClientCert;
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        // This alert does not say what the peer disliked. If it had asked for a certificate we
        // lack, that is the likelier cause; otherwise no common version or cipher is assumed.
        return wantedOurs ? NetError::kTlsNoClientCert : NetError::kTlsNoCommonVersion;
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
      case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        return wantedOurs ? NetError::kTlsNoClientCert : NetError::kTlsCertRefused;
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_VERSION_TOO_LOW:
      case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      case SSL_R_NO_SHARED_GROUPS:
        return NetError::kTlsNoCommonVersion;
      // Records no TLS peer sends (a Modbus TCP answer to the ClientHello).
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_UNEXPECTED_RECORD:
        // After a completed handshake the peer has proved that it speaks TLS, so the same reasons
        // then mean a broken session and fall to the checks below.
        if (!done_) return NetError::kTlsNotTls;
        break;
      default:
        break;
    }
    // A peer that closed without a word during the handshake, or answered
    // with something that is no TLS record, does not speak TLS.
    if (!done_ && (rawReceived_ == 0 ? inner_->Ended()
                                     : firstByte_ != kHandshakeRecord && firstByte_ != kAlertRecord))
      return NetError::kTlsNotTls;
    // In TLS 1.3 the client's handshake is complete before the server has judged its certificate,
    // so a refusal can arrive only afterwards, at the first read or write.
    if (done_ && wantedOurs) return NetError::kTlsNoClientCert;
    // Without a reason from the library, the end of the connection itself is the cause, and the
    // wrapped stream knows it best.
    if (inner_->Ended() && reason == 0) return inner_->Error();
    return NetError::kTlsFailed;
  }

  std::shared_ptr<SharedState> state_;
  std::unique_ptr<Stream> inner_;
  bool server_;
  std::string sessionKey_;
  SSL* ssl_ = nullptr;
  bool done_ = false;
  bool resumed_ = false;
  bool ended_ = false;
  bool certificateAsked_ = false;
  NetError error_ = NetError::kNone;
  std::optional<std::string> peerRole_;
  std::string scratch_;
  std::vector<std::string> peerNames_;  // of the peer's own certificate
  // Counts bytes as they came from the wrapped stream, TLS framing included. Zero also means that
  // `firstByte_` is not set yet.
  size_t rawReceived_ = 0;
  uint8_t firstByte_ = 0;
};

// Success means that the wrapped stream has taken over all `length` bytes, so there are no short
// writes. A 0 without the retry flag is a hard error to the library.
int BioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  BIO_clear_retry_flags(bio);
  auto* stream = static_cast<OpenSslStream*>(BIO_get_data(bio));
  // The wrapped stream keeps what the socket cannot take now.
  if (!stream->RawWrite(std::string_view(data, length))) return 0;
  *written = length;
  return 1;
}

int BioRead(BIO* bio, char* out, size_t length, size_t* read) {
  BIO_clear_retry_flags(bio);
  auto* stream = static_cast<OpenSslStream*>(BIO_get_data(bio));
  // RawRead takes an int, so the length is capped at 1 MiB before the cast. A shorter read is
  // allowed here, and the library asks again.
  const int n = stream->RawRead(out, static_cast<int>(std::min<size_t>(length, 1 << 20)));
  if (n < 0) {
    // This flag is what becomes SSL_ERROR_WANT_READ. Without it, the 0 returned for an ended
    // stream counts as the end of the data.
    BIO_set_retry_read(bio);
    return 0;
  }
  *read = static_cast<size_t>(n);
  return n > 0 ? 1 : 0;
}

// The library flushes its BIO during the handshake and takes a result of 0 as failure, so flush
// must report success. The real flush is done by the stream after each step.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* StreamBioMethod() {
  // Built once, at the first stream, and kept for the life of the process, since every BIO made
  // from it refers to it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvant stream");
    BIO_meth_set_write_ex(m, BioWrite);
    BIO_meth_set_read_ex(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    return m;
  }();
  return method;
}

OpenSslStream* StreamOf(const SSL* ssl) {
  return static_cast<OpenSslStream*>(SSL_get_app_data(ssl));
}

// The client keeps the newest session of each endpoint for the next connect.
int NewSession(SSL* ssl, SSL_SESSION* session) {
  // The return value settles ownership: 1 means that the reference to `session` is now ours, 0
  // leaves it with the library. Server streams and those without a key store nothing.
  OpenSslStream* stream = StreamOf(ssl);
  if (stream == nullptr || stream->Server() || stream->SessionKey().empty()) return 0;
  // The entry is created as null for a new endpoint. TLS 1.3 may deliver several sessions on one
  // connection; each replaces the one before and frees it.
  SSL_SESSION*& kept = stream->State().sessions[stream->SessionKey()];
  if (kept != nullptr) SSL_SESSION_free(kept);
  kept = session;
  return 1;
}

// Notes the names of the server's own certificate; decides nothing.
int NotePeer(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  OpenSslStream* stream = ssl ? StreamOf(ssl) : nullptr;
  // Depth 0 is the peer's own certificate, and its issuers have higher depths. The names are noted
  // before the outcome is known, because Failure needs them if the host name does not match.
  if (stream != nullptr && X509_STORE_CTX_get_error_depth(store) == 0)
    stream->NotePeerNames(SubjectAltNames(X509_STORE_CTX_get_current_cert(store)));
  return ok;
}

// Called only when the server asks for a certificate and we have none.
int ClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  if (OpenSslStream* stream = StreamOf(ssl)) stream->NoteCertificateAsked();
  // 0 lets the handshake go on without a certificate; the server decides whether it accepts that.
  return 0;
}

// The key log opened for appending: never through a symbolic link, a new
// file made 0600, an existing one only while it is a plain file nobody but
// its owner may read (it holds the session secrets). -1 with `why` set
// otherwise.
int OpenKeyLog(const std::string& path, TlsLoadError& why) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a reader, and O_NOCTTY keeps a
  // terminal from becoming ours. Neither kind passes the check for a regular file below.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                            O_CLOEXEC,
                        0600);
  if (fd < 0) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a symbolic link.
    why = errno == ELOOP ? TlsLoadError::kKeyLogLink : TlsLoadError::kKeyLogUnopened;
    return -1;
  }
  struct stat st {};
  // The descriptor is examined, not the path, so the answer is about the very file that was opened
  // even if the name is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = TlsLoadError::kKeyLogNotFile;
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    // The mode given to open applies only to a new file. An existing one of mode 0640 or 0644 is
    // refused here; 0600 passes.
    why = TlsLoadError::kKeyLogReadable;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

void KeyLog(const SSL* ssl, const char* line) {
  auto* state = static_cast<SharedState*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (state == nullptr || state->keyLogPath.empty()) return;
  // Checked again at each line: the file may have been replaced meanwhile.
  TlsLoadError why = TlsLoadError::kNone;
  const int fd = OpenKeyLog(state->keyLogPath, why);
  if (fd < 0) return;
  // The library passes the line without its end. Adding it first lets one appending write carry
  // the whole line.
  std::string text = std::string(line) + "\n";
  // A line that cannot be logged must not disturb the connection, so the result is dropped.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// Decides how a host is checked and whether its name is sent. Only full numeric forms count; a
// shortened dotted form is treated as a host name. 16 bytes hold the longer, IPv6 result.
bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Makes streams from one loaded set of files. Each stream shares the state, so it may outlive this
// object, and a session learned by one client stream is there for the next.
class OpenSslContext : public TlsContext {
 public:
  explicit OpenSslContext(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}

  std::unique_ptr<TlsStream> Client(std::unique_ptr<Stream> inner, const std::string& host,
                                    const std::string& sessionKey) override {
    auto stream = std::make_unique<OpenSslStream>(state_, std::move(inner), false, sessionKey);
    SSL* ssl = stream->Ssl();
    // The stream has already ended with kTlsFailed, so the caller learns of it as of any other
    // failed connection.
    if (ssl == nullptr) return stream;
    SSL_set_connect_state(ssl);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, NotePeer);
    // The server name extension carries host names only, not numeric addresses.
    if (!IsIpAddress(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (state_->verifyName) RequirePeerName(SSL_get0_param(ssl), host);
    auto kept = state_->sessions.find(sessionKey);
    // Has to be set before the handshake starts. The SSL object takes a reference of its own, so
    // the entry in the map stays valid. An empty key finds nothing, as NewSession stores none
    // under it.
    if (kept != state_->sessions.end()) SSL_set_session(ssl, kept->second);
    return stream;
  }

  std::unique_ptr<TlsStream> Server(std::unique_ptr<Stream> inner) override {
    auto stream = std::make_unique<OpenSslStream>(state_, std::move(inner), true, "");
    if (SSL* ssl = stream->Ssl()) {
      SSL_set_accept_state(ssl);
      // SSL_VERIFY_PEER alone would only ask: a client that sent no certificate would still be
      // accepted. The second flag makes that an error.
      SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return stream;
  }

  std::vector<std::string> MismatchNames() const override { return state_->mismatchNames; }

 private:
  std::shared_ptr<SharedState> state_;
};

// Whether the file is there and can be read; the error otherwise.
TlsLoadError FileState(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return TlsLoadError::kMissing;
  // The forms with an error code do not throw. A directory or a device counts as unreadable, as
  // does a file this process has no right to read.
  if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)
    return TlsLoadError::kUnreadable;
  return TlsLoadError::kNone;
}

std::unique_ptr<X509, X509Free> ReadCertificate(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr));
}

bool OutsideValidity(X509* cert) {
  // The comparison is negative for a time in the past and positive for one in the future, so this
  // reads: the end has passed, or the start is still to come.
  return X509_cmp_current_time(X509_get0_notAfter(cert)) < 0 ||
         X509_cmp_current_time(X509_get0_notBefore(cert)) > 0;
}

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The text belongs to the memory BIO and goes with it, so it is copied. A name without parts
  // gives an empty string, and "?" stands for one that could not be printed.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  // A null time is expected here: a revocation list may leave out its next update. The text made
  // below has 23 characters, well within the buffer.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

TlsLoadResult Refused(TlsLoadError error, const std::string& file) {
  // A failed load leaves entries in the thread's error queue, which would otherwise confuse the
  // next stream that asks it for a reason.
  ERR_clear_error();
  TlsLoadResult result;
  result.error = error;
  result.file = file;
  return result;
}

}  // namespace

// An address is compared with the certificate's IP entries, a name with its host names. A mismatch
// then fails the verification itself, and VerifyFailure turns it into kTlsNameMismatch.
void RequirePeerName(X509_VERIFY_PARAM* param, const std::string& host) {
  if (IsIpAddress(host))
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
}

std::vector<std::string> SubjectAltNames(X509* cert) {
  std::vector<std::string> names;
  if (cert == nullptr) return names;
  // Gives a decoded copy that is ours and is freed at the end; null when the certificate has no
  // such extension or it cannot be decoded.
  auto* all = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr,
                                                           nullptr));
  if (all == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(all); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(all, i);
    auto text = [](const ASN1_STRING* s) {
      // The length is taken from the string object, as its data need not end with a zero byte.
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    };
    switch (name->type) {
      case GEN_DNS:
        names.push_back("DNS:" + text(name->d.dNSName));
        break;
      case GEN_EMAIL:
        names.push_back("email:" + text(name->d.rfc822Name));
        break;
      case GEN_URI:
        names.push_back("URI:" + text(name->d.uniformResourceIdentifier));
        break;
      case GEN_IPADD: {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        char address[INET6_ADDRSTRLEN] = "?";
        const int length = ASN1_STRING_length(ip);
        // Four bytes are an IPv4 address and sixteen an IPv6 one. Any other length is listed as
        // "IP:?", so the entry stays visible.
        if (length == 4 || length == 16)
          ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), address,
                      sizeof address);
        names.push_back(std::string("IP:") + address);
        break;
      }
      default:
        break;
    }
  }
  GENERAL_NAMES_free(all);
  return names;
}

NetError VerifyFailure(long error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return NetError::kTlsBadDate;
    case X509_V_ERR_CERT_REVOKED:
      return NetError::kTlsRevoked;
    // These mean that the revocation state could not be established, unlike the case above, where
    // the list names the certificate.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
      return NetError::kTlsCrlUnusable;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return NetError::kTlsNameMismatch;
    default:
      // The rest, such as a missing issuer, a self-signed certificate or a bad signature, is
      // reported as a certificate that our CA does not vouch for.
      return NetError::kTlsUnknownCa;
  }
}

TlsLoadResult LoadTlsContext(const TlsFiles& files, bool server) {
  if (server && files.cert.empty()) return Refused(TlsLoadError::kNotSet, "cert");
  if (server && files.key.empty()) return Refused(TlsLoadError::kNotSet, "key");
  if (files.ca.empty()) return Refused(TlsLoadError::kNotSet, "ca");
  // A client may go without a certificate, but a certificate without its key, or the reverse, is
  // refused, naming the one that is missing.
  if (files.cert.empty() != files.key.empty())
    return Refused(TlsLoadError::kNotSet, files.cert.empty() ? "cert" : "key");
  for (const std::string* path : {&files.ca, &files.cert, &files.key, &files.keyPasswordFile,
                                  &files.crl}) {
    // An empty path is an option not used. The required ones were checked above.
    if (path->empty()) continue;
    TlsLoadError state = FileState(*path);
    if (state != TlsLoadError::kNone) return Refused(state, *path);
  }

  auto state = std::make_shared<SharedState>();
  state->verifyName = files.verifyName;
  if (const char* keyLog = std::getenv("SSLKEYLOGFILE"); keyLog != nullptr && *keyLog != 0) {
    TlsLoadError why = TlsLoadError::kNone;
    // Opened once here only to report an unusable log at load time, and closed again; this also
    // creates the file. KeyLog opens it anew for each line.
    const int fd = OpenKeyLog(keyLog, why);
    if (fd < 0) return Refused(why, keyLog);
    ::close(fd);
    state->keyLogPath = keyLog;
  }
  state->ctx.reset(SSL_CTX_new(TLS_method()));
  SSL_CTX* ctx = state->ctx.get();
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return Refused(TlsLoadError::kFailed, "");
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // For files the library itself reads, such as the certificate chain. The private key is read
  // below with a callback of its own.
  SSL_CTX_set_default_passwd_cb(ctx, NoPassword);
  // A plain pointer without a reference: the state owns the context, and streams hold the state
  // until after their SSL object is freed, so KeyLog finds it alive.
  SSL_CTX_set_app_data(ctx, state.get());
  if (!state->keyLogPath.empty()) SSL_CTX_set_keylog_callback(ctx, KeyLog);
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  // NewSession is called for client sessions only with the cache mode on, while the library's own
  // store is left unused: the sessions are kept in the shared state, by endpoint.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NewSession);
  SSL_CTX_set_client_cert_cb(ctx, ClientCertificate);

  if (SSL_CTX_load_verify_file(ctx, files.ca.c_str()) != 1)
    return Refused(TlsLoadError::kUnreadable, files.ca);
  if (!files.crl.empty()) {
    // Every peer's own certificate is checked against the lists of its CA.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(files.crl.c_str(), "r"));
    int lists = 0;
    while (bio) {
      X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, NoPassword, nullptr);
      if (crl == nullptr) break;
      // The store takes its own reference, so the list is freed here whether it was added or not.
      lists += X509_STORE_add_crl(store, crl) == 1;
      X509_CRL_free(crl);
    }
    // A file that yields no list is refused, rather than running without the revocation check that
    // was asked for.
    if (lists == 0) return Refused(TlsLoadError::kUnreadable, files.crl);
    // From here on a peer whose issuer has no list in the store fails too, with kTlsCrlUnusable,
    // so the file needs a current list of each CA that issues peer certificates.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  if (server) {
    // These names are only sent to clients as a hint which certificate to choose; the check uses
    // the CA file loaded above. So a null here is passed over. The context takes over the list.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.ca.c_str()))
      SSL_CTX_set_client_CA_list(ctx, names);
  }
  if (!files.cert.empty()) {
    std::unique_ptr<X509, X509Free> cert = ReadCertificate(files.cert);
    // The file is read twice: the first certificate for the checks below, then the whole chain
    // into the context.
    if (!cert || SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1)
      return Refused(TlsLoadError::kUnreadable, files.cert);
    // Lives to the end of this block, where its destructor wipes the phrase, on the early returns
    // too.
    PassPhrase pass;
    if (!files.keyPasswordFile.empty()) {
      pass.text = FirstLine(files.keyPasswordFile);
      if (!pass.text) return Refused(TlsLoadError::kUnreadable, files.keyPasswordFile);
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(files.key.c_str(), "r"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassPhrase, &pass) : nullptr);
    // The library asked for a phrase, so the key is encrypted: with a phrase at hand it was the
    // wrong one, without a password file the key is locked. If it never asked, the file holds no
    // usable key.
    if (!key && pass.asked)
      return Refused(pass.text ? TlsLoadError::kBadPassword : TlsLoadError::kKeyLocked, files.key);
    if (!key) return Refused(TlsLoadError::kUnreadable, files.key);
    // Checked before the key goes into the context, so that a key of another certificate gets its
    // own error and not the general kFailed.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
      return Refused(TlsLoadError::kKeyMismatch, files.key);
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return Refused(TlsLoadError::kFailed, "");
    if (OutsideValidity(cert.get())) return Refused(TlsLoadError::kOwnExpired, files.cert);
  }
  // Success can leave entries as well: the loop over the revocation lists ends with an error at
  // the end of the file.
  ERR_clear_error();
  TlsLoadResult result;
  result.context = std::make_unique<OpenSslContext>(std::move(state));
  return result;
}

// Every item of a PEM file that `read` takes (it gives nothing at the end
// or at an item of another kind); nothing when the file holds none.
template <typename Info, typename ReadOne>
std::optional<std::vector<Info>> ReadPemItems(const std::string& path, TlsLoadError& error,
                                              ReadOne read) {
  error = FileState(path);
  if (error != TlsLoadError::kNone) return std::nullopt;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  std::vector<Info> found;
  while (bio) {
    std::optional<Info> info = read(bio.get());
    // The end of the file and a damaged item look the same here, so the items before a damaged one
    // are still returned.
    if (!info) break;
    found.push_back(std::move(*info));
  }
  ERR_clear_error();
  if (found.empty()) {
    error = TlsLoadError::kUnreadable;
    return std::nullopt;
  }
  return found;
}

std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                             TlsLoadError& error) {
  return ReadPemItems<CertificateInfo>(path, error, [](BIO* bio) -> std::optional<CertificateInfo> {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr));
    if (!cert) return std::nullopt;
    CertificateInfo info;
    info.subject = NameText(X509_get_subject_name(cert.get()));
    info.issuer = NameText(X509_get_issuer_name(cert.get()));
    info.notBefore = TimeText(X509_get0_notBefore(cert.get()));
    info.notAfter = TimeText(X509_get0_notAfter(cert.get()));
    info.role = RoleOf(cert.get());
    info.altNames = SubjectAltNames(cert.get());
    // The same two comparisons as in OutsideValidity, kept apart so that the caller can say which
    // limit is broken.
    info.expired = X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0;
    info.notYetValid = X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0;
    return info;
  });
}

std::optional<std::vector<RevocationInfo>> ReadRevocations(const std::string& path,
                                                           TlsLoadError& error) {
  return ReadPemItems<RevocationInfo>(path, error, [](BIO* bio) -> std::optional<RevocationInfo> {
    X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, NoPassword, nullptr);
    if (crl == nullptr) return std::nullopt;
    RevocationInfo info;
    info.issuer = NameText(X509_CRL_get_issuer(crl));
    info.lastUpdate = TimeText(X509_CRL_get0_lastUpdate(crl));
    info.nextUpdate = TimeText(X509_CRL_get0_nextUpdate(crl));
    if (STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl))
      info.revoked = static_cast<size_t>(sk_X509_REVOKED_num(revoked));
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    // The next update is optional in a revocation list; one without it does not count as expired.
    info.expired = next != nullptr && X509_cmp_current_time(next) < 0;
    X509_CRL_free(crl);
    return info;
  });
}

// Nothing is returned both when the chain holds and when it could not be checked; a text means
// that the check ran and failed.
std::optional<std::string> NotSignedBy(const std::string& certPath, const std::string& caPath) {
  struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
  };
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> check(X509_STORE_CTX_new());
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(certPath.c_str(), "r"));
  std::unique_ptr<X509, X509Free> leaf(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr) : nullptr);
  if (!store || !check || !leaf || X509_STORE_load_file(store.get(), caPath.c_str()) != 1) {
    ERR_clear_error();
    return std::nullopt;  // the files' own messages say what is wrong
  }
  // The rest of the file may hold the chain up to the CA.
  STACK_OF(X509)* chain = sk_X509_new_null();
  // Goes on in the same file, just after the leaf. The stack owns what is pushed. These
  // certificates can only link the leaf to the CA file and are not themselves trusted.
  while (X509* more = PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr))
    sk_X509_push(chain, more);
  X509_STORE_CTX_init(check.get(), store.get(), leaf.get(), chain);
  // Dates are left out, so an expired certificate is not reported as wrongly signed. A partial
  // chain lets an intermediate in the CA file be the end of the chain, without its root.
  X509_STORE_CTX_set_flags(check.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
  const bool ok = X509_verify_cert(check.get()) == 1;
  std::optional<std::string> why;
  if (!ok) why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(check.get()));
  sk_X509_pop_free(chain, X509_free);
  ERR_clear_error();
  return why;
}

namespace {

class OpenSslLoader : public TlsLoader {
 public:
  TlsLoadResult Load(const TlsFiles& files, bool server) override {
    return LoadTlsContext(files, server);
  }
  std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                               TlsLoadError& error) override {
    // The namespace is needed: the bare name would find this member function and call it again
    // without end.
    return quorvant::ReadCertificates(path, error);
  }
  std::optional<std::string> NotSignedBy(const std::string& cert, const std::string& ca) override {
    return quorvant::NotSignedBy(cert, ca);
  }
  std::optional<std::vector<RevocationInfo>> ReadRevocations(const std::string& path,
                                                             TlsLoadError& error) override {
    return quorvant::ReadRevocations(path, error);
  }
};

}  // namespace

TlsLoader& HostTlsLoader() {
  // Made at the first call and shared by all callers; it holds no state of its own.
  static OpenSslLoader loader;
  return loader;
}

}  // namespace quorvant
