// Modbus/TCP Security: TLS streams over connected TCP streams, and the
// certificates they are made with. OpenSSL implements them
// (hw/tls_openssl.cpp), reached through a TlsLoader. A TLS stream is a
// Stream: the Modbus links move frames over it as over a plain one, and
// every step of its handshake is taken without waiting, from the caller's
// own wait loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/link/network.h"

namespace quorvant {

// The PEM files of one side, as paths.
struct TlsFiles {
  std::string ca;
  std::string cert;  // may be empty on the client side
  std::string key;
  std::string keyPasswordFile;  // the key's pass phrase is its first line
  std::string crl;              // revocation lists of the CA: the peer is checked against them
  bool verifyName = true;
};

class TlsStream : public Stream {
 public:
  // Takes the handshake as far as it goes without waiting; true once it is
  // done. A failed handshake ends the stream, with Error() telling why.
  virtual bool Handshake() = 0;
  virtual bool HandshakeDone() const = 0;
  // The role in the peer's certificate (its extension, see tls_role.h).
  virtual std::optional<std::string> PeerRole() const = 0;
  // True when the handshake resumed an earlier session.
  virtual bool Resumed() const = 0;
  // The bytes the peer has sent so far: how far an unfinished handshake has
  // come (a connection that has said nothing is the first to go).
  virtual size_t ReceivedBytes() const = 0;
};

// One loaded set of certificates, for both sides.
class TlsContext;

// The master's certificates, loaded at first use and kept while the files
// they came from stay the same.
struct TlsState {
  std::unique_ptr<TlsContext> client;
  std::string clientFrom;  // the files and settings it was loaded with
};


class TlsContext {
 public:
  virtual ~TlsContext() = default;
  // The client side over `inner`, checking the server against `host` (an IP
  // address or a name) when the settings ask for it, resuming the session
  // last had with `sessionKey`.
  virtual std::unique_ptr<TlsStream> Client(std::unique_ptr<Stream> inner,
                                            const std::string& host,
                                            const std::string& sessionKey) = 0;
  // The server side: the client must show a certificate signed by the CA.
  virtual std::unique_ptr<TlsStream> Server(std::unique_ptr<Stream> inner) = 0;
  // The names (subject alternative names) of the server certificate of the
  // last client handshake that failed because it did not name the host.
  virtual std::vector<std::string> MismatchNames() const { return {}; }
};

// Why certificates could not be loaded; `file` names the file (or the
// setting's key for kNotSet).
enum class TlsLoadError : uint8_t {
  kNone,
  kNotSet,       // a file the side needs is not in the settings
  kMissing,      // no such file
  kUnreadable,   // a file that cannot be read or holds no PEM of its kind
  kKeyMismatch,  // the key does not belong to the certificate
  kOwnExpired,   // the own certificate is expired or not yet valid
  kKeyLocked,    // the key is protected by a pass phrase and none is set
  kBadPassword,  // the pass phrase of the password file does not open the key
  kKeyLogLink,      // the key log (SSLKEYLOGFILE) is a symbolic link
  kKeyLogNotFile,   // the key log is no plain file
  kKeyLogReadable,  // others than its owner may read the key log
  kKeyLogUnopened,  // the key log cannot be opened for appending
  kFailed,       // the library refused the setup
};
struct TlsLoadResult {
  std::unique_ptr<TlsContext> context;
  TlsLoadError error = TlsLoadError::kNone;
  std::string file;
};

// What a certificate file shows: each certificate in it, in order.
struct CertificateInfo {
  std::string subject;
  std::string issuer;
  std::string notBefore;  // "2026-01-31 12:00:00 UTC"
  std::string notAfter;
  std::optional<std::string> role;
  std::vector<std::string> altNames;  // "DNS:plc.example", "IP:10.0.0.2"
  bool expired = false;
  bool notYetValid = false;
};

// What a file of certificate revocation lists shows: each list in it.
struct RevocationInfo {
  std::string issuer;
  std::string lastUpdate;  // "2026-01-31 12:00:00 UTC"
  std::string nextUpdate;
  size_t revoked = 0;     // certificates listed
  bool expired = false;   // its next update has passed: checks with it fail
};

// Loads certificates and reads certificate files. The composition root
// gives the library's one (hw/) to the code that loads them; tests may give
// a double.
class TlsLoader {
 public:
  virtual ~TlsLoader() = default;
  // `server`: the certificate and key are required, and the CA to check
  // clients by.
  virtual TlsLoadResult Load(const TlsFiles& files, bool server) = 0;
  // The certificates of a PEM file; nothing when it cannot be read (`error`
  // says which way).
  virtual std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                                       TlsLoadError& error) = 0;
  // The revocation lists of a PEM file; nothing when it cannot be read.
  virtual std::optional<std::vector<RevocationInfo>> ReadRevocations(const std::string& /*path*/,
                                                                     TlsLoadError& error) {
    error = TlsLoadError::kUnreadable;
    return std::nullopt;
  }
  // Why the first certificate of `cert` is not signed by (a chain up to) a
  // certificate of `ca`; nothing when it is (its dates are not looked at).
  virtual std::optional<std::string> NotSignedBy(const std::string& /*cert*/,
                                                 const std::string& /*ca*/) {
    return std::nullopt;
  }
};

// The loader of a program built without TLS: nothing loads.
TlsLoader& NoTlsLoader();

}  // namespace quorvant
