// TLS streams between a client and a server context over an in-memory pipe,
// with certificates made here: handshakes stepped without waiting, the role
// of the client's certificate, session resumption, the failure kinds, and
// the checks of loading.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <deque>
#include <memory>

#include "hw/tls_openssl.h"
#include "modbus/wire/tls_role.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

// One direction of the pipe, and its end-of-stream.
struct Channel {
  std::string bytes;
  bool closed = false;
};

class PipeStream : public Stream {
 public:
  // One end of the pipe: `in` is read and `out` is written. The other end is built with the same
  // two channels swapped.
  PipeStream(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  // Going away is the only way an end closes its direction. The peer then sees `closed` on its
  // `in_`, which is how a test plays a dropped connection.
  ~PipeStream() override { out_->closed = true; }
  bool Send(std::string_view bytes) override {
    out_->bytes.append(bytes);
    return true;
  }
  bool Flush() override { return true; }
  // Send puts the bytes straight into the shared channel, so none are ever left over and Flush has
  // nothing to do.
  size_t Unsent() const override { return 0; }
  // Takes at most `max` bytes off the front and never waits: with 7 bytes held and `max` 4096 it
  // returns 7, then 0. A 0 does not mean end of stream; Ended tells that.
  size_t Receive(std::string& into, size_t max) override {
    const size_t n = std::min(max, in_->bytes.size());
    into.append(in_->bytes, 0, n);
    in_->bytes.erase(0, n);
    return n;
  }
  // Bytes sent before the close still have to be read, so a last alert is not lost when the sender
  // goes away first.
  bool Ended() override { return in_->closed && in_->bytes.empty(); }
  NetError Error() const override { return NetError::kClosed; }
  std::string PeerName() const override { return "pipe"; }

 private:
  // Shared with the other end, so the bytes outlive whichever end is destroyed first.
  std::shared_ptr<Channel> in_, out_;
};

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> Pipe() {
  auto a = std::make_shared<Channel>(), b = std::make_shared<Channel>();
  return {std::make_unique<PipeStream>(a, b), std::make_unique<PipeStream>(b, a)};
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// With no configuration behind the context, `value` must be complete in itself, such as
// "CA:FALSE". The certificate keeps its own copy of the extension, so the local one is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for CN=`name` signed by `issuer` (itself when null), valid
// from `fromDays` to `toDays` days from now.
Cert MakeCert(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
              const char* role, const char* san, long fromDays = -1, long toDays = 30) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Static, so the serial numbers differ between calls and two certificates of one issuer cannot
  // be confused.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Both offsets count from now in seconds: -30 and -1 days give a certificate that ran out
  // yesterday, and the default -1 start leaves a day's margin.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // For a self-signed certificate the issuer name is its own subject, so the subject must be
  // filled in before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // No issuer means a CA, which gets the right to sign certificates and ignores `san`. With an
  // issuer it is a leaf that may not sign others.
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    if (san) AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (role != nullptr) {
    // The role is stored as a DER UTF8String: tag 0x0C, one length byte, then the text. "operator"
    // gives 0C 08 and 8 letters, 10 bytes in all. The single length byte holds for roles of up to
    // 127 bytes.
    std::string der = {0x0C, static_cast<char>(strlen(role))};
    der += role;
    ASN1_OBJECT* oid = OBJ_txt2obj(kRoleExtensionOid, 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, data);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(oid);
  }
  // Signing comes last because the signature covers all fields and extensions set above; a later
  // change would make it invalid.
  X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

class TlsStreams : public ::testing::Test {
 protected:
  // The CA comes first, since Leaf signs with `caKey_` and `ca_`. The key of "other" is not kept,
  // as nothing is signed with it.
  void SetUp() override {
    caKey_ = NewKey();
    ca_ = Write("ca", MakeCert("Test CA", caKey_.get(), nullptr, nullptr, nullptr, nullptr));
    Write("other", MakeCert("Other CA", NewKey().get(), nullptr, nullptr, nullptr, nullptr));
    Leaf("server", nullptr);
    Leaf("client", "operator");
    Leaf("expired", nullptr, -30, -1);
  }

  Key NewKey() {
    return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  }

  std::string Path(const std::string& name) const { return dir_.Folder() + name; }

  // Saves the certificate as PEM and keeps it in `certs_`. The returned pointer is borrowed and
  // stays good while the fixture lives, because growing the vector moves the owners and not the
  // certificates.
  X509* Write(const std::string& name, Cert cert) {
    FILE* f = std::fopen(Path(name + ".pem").c_str(), "w");
    PEM_write_X509(f, cert.get());
    std::fclose(f);
    certs_.push_back(std::move(cert));
    return certs_.back().get();
  }

  void Leaf(const std::string& name, const char* role, long from = -1, long to = 30) {
    Key key = NewKey();
    Write(name, MakeCert(name.c_str(), key.get(), ca_, caKey_.get(), role, "IP:127.0.0.1", from,
                         to));
    FILE* f = std::fopen(Path(name + ".key").c_str(), "w");
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }

  // An empty `own` leaves certificate and key unset, which stands for a client without a
  // certificate.
  TlsFiles Files(const std::string& ca, const std::string& own) const {
    TlsFiles f;
    f.ca = Path(ca + ".pem");
    if (!own.empty()) {
      f.cert = Path(own + ".pem");
      f.key = Path(own + ".key");
    }
    return f;
  }

  std::unique_ptr<TlsContext> Load(const TlsFiles& files, bool server) {
    TlsLoadResult r = LoadTlsContext(files, server);
    EXPECT_EQ(r.error, TlsLoadError::kNone) << r.file;
    return std::move(r.context);
  }

  // Steps both handshakes in turn until neither moves (bounded).
  static void Drive(TlsStream& a, TlsStream& b) {
    // Both sides must be done, as one can finish while the other still waits for its last message.
    // The bound of 50 keeps a stuck handshake from hanging the test.
    for (int i = 0; i < 50 && !(a.HandshakeDone() && b.HandshakeDone()); ++i) {
      a.Handshake();
      b.Handshake();
      if (a.Ended() || b.Ended()) break;
    }
  }

  testing::TempDir dir_;
  Key caKey_{nullptr, EVP_PKEY_free};
  X509* ca_ = nullptr;
  std::vector<Cert> certs_;
};

TEST_F(TlsStreams, HandshakeCarriesTheRoleAndDataAndResumes) {
  auto server = Load(Files("ca", "server"), true);
  auto client = Load(Files("ca", "client"), false);
  // Both rounds share the contexts, over a fresh pipe each time. Round 0 must be a full handshake
  // and round 1 a resumed one.
  for (int round = 0; round < 2; ++round) {
    auto [c, s] = Pipe();
    auto tc = client->Client(std::move(c), "127.0.0.1", "endpoint");
    auto ts = server->Server(std::move(s));
    Drive(*tc, *ts);
    ASSERT_TRUE(tc->HandshakeDone() && ts->HandshakeDone()) << round;
    // This must hold in round 1 too, where a resumed handshake does not send the client's
    // certificate again.
    EXPECT_EQ(ts->PeerRole(), "operator");
    EXPECT_FALSE(tc->PeerRole());
    EXPECT_EQ(tc->Resumed(), round == 1);
    ASSERT_TRUE(tc->Send("request"));
    std::string got;
    // One Receive may yield no application data, so it is repeated until the 7 bytes of "request"
    // are there, at most 5 times.
    for (int i = 0; i < 5 && got.size() < 7; ++i) ts->Receive(got, 4096);
    EXPECT_EQ(got, "request");
    ASSERT_TRUE(ts->Send("answer"));
    got.clear();
    // This read also matters to the next round: it takes in the session tickets that round 1
    // resumes with.
    for (int i = 0; i < 5 && got.size() < 6; ++i) tc->Receive(got, 4096);
    EXPECT_EQ(got, "answer");  // the session tickets came before it
  }
}

TEST_F(TlsStreams, EachFailureHasItsKind) {
  struct Case {
    const char* clientCa;
    const char* clientOwn;
    const char* serverCa;
    const char* serverOwn;
    const char* host;
    NetError clientSees;
  };
  // In the first row the client trusts "other" while the server's certificate comes from "ca". In
  // the last two the server refuses the client, for want of a certificate or because it checks
  // against "other".
  const Case cases[] = {
      {"other", "client", "ca", "server", "127.0.0.1", NetError::kTlsUnknownCa},
      {"ca", "client", "ca", "server", "10.0.0.1", NetError::kTlsNameMismatch},
      {"ca", "client", "ca", "expired", "127.0.0.1", NetError::kTlsBadDate},
      {"ca", "", "ca", "server", "127.0.0.1", NetError::kTlsNoClientCert},
      {"ca", "client", "other", "server", "127.0.0.1", NetError::kTlsCertRefused},
  };
  for (const Case& k : cases) {
    TlsFiles serverFiles = Files(k.serverCa, k.serverOwn);
    // An expired own certificate is refused at loading; here it is the peer's.
    TlsLoadResult loaded = LoadTlsContext(serverFiles, true);
    std::unique_ptr<TlsContext> server = std::move(loaded.context);
    if (!server) {
      ASSERT_EQ(loaded.error, TlsLoadError::kOwnExpired);
      continue;
    }
    auto client = Load(Files(k.clientCa, k.clientOwn), false);
    auto [c, s] = Pipe();
    auto tc = client->Client(std::move(c), k.host, "");
    auto ts = server->Server(std::move(s));
    Drive(*tc, *ts);
    // After a TLS 1.3 handshake the server's verdict comes as an alert.
    std::string ignored;
    // The server reads first, so that its alert is already in the pipe when the client reads in
    // the same pass.
    for (int i = 0; i < 5 && !tc->Ended(); ++i) {
      ts->Receive(ignored, 4096);
      tc->Receive(ignored, 4096);
    }
    EXPECT_TRUE(tc->Ended()) << k.host << " " << k.clientCa;
    EXPECT_EQ(tc->Error(), k.clientSees) << k.clientCa << " " << k.clientOwn << " " << k.serverCa;
    EXPECT_TRUE(ts->Ended() || !ts->HandshakeDone());
  }
}

TEST_F(TlsStreams, GarbageAndSilenceEndAServerHandshake) {
  auto server = Load(Files("ca", "server"), true);
  auto [c, s] = Pipe();
  auto ts = server->Server(std::move(s));
  c->Send(std::string(64, 'G'));
  // False means only "not done"; Ended separates a failed handshake from one still waiting, as the
  // quiet stream below shows.
  EXPECT_FALSE(ts->Handshake());
  EXPECT_TRUE(ts->Ended());
  EXPECT_EQ(ts->Error(), NetError::kTlsNotTls);
  auto [c2, s2] = Pipe();
  auto quiet = server->Server(std::move(s2));
  EXPECT_FALSE(quiet->Handshake());
  EXPECT_FALSE(quiet->Ended());  // still waiting: the caller's timeout ends it
  // Destroying the client's end closes the channel, so the next step finds the end of the stream
  // instead of an empty pipe.
  c2.reset();
  EXPECT_FALSE(quiet->Handshake());
  EXPECT_TRUE(quiet->Ended());
}

TEST_F(TlsStreams, LoadingNamesTheFault) {
  struct Case {
    TlsFiles files;
    bool server;
    TlsLoadError error;
    // What the result names: the setting when it is not set ("cert"), else the path of the faulty
    // file, and nothing on success.
    std::string file;
  };
  // The client's certificate with the server's key: both files load alone, and the fault is
  // reported on the key.
  TlsFiles mismatch = Files("ca", "client");
  mismatch.key = Path("server.key");
  TlsFiles missing = Files("ca", "client");
  missing.cert = Path("none.pem");
  TlsFiles notPem = Files("ca", "client");
  // This file exists and is PEM, but holds a private key and no certificate, so it is unreadable
  // and not missing.
  notPem.cert = Path("client.key");
  const Case cases[] = {
      {Files("ca", ""), true, TlsLoadError::kNotSet, "cert"},
      {missing, false, TlsLoadError::kMissing, Path("none.pem")},
      {notPem, false, TlsLoadError::kUnreadable, Path("client.key")},
      {mismatch, false, TlsLoadError::kKeyMismatch, Path("server.key")},
      {Files("ca", "expired"), false, TlsLoadError::kOwnExpired, Path("expired.pem")},
      {Files("ca", ""), false, TlsLoadError::kNone, ""},
  };
  for (const Case& k : cases) {
    TlsLoadResult r = LoadTlsContext(k.files, k.server);
    EXPECT_EQ(r.error, k.error) << k.file;
    EXPECT_EQ(r.file, k.file);
    EXPECT_EQ(r.context != nullptr, k.error == TlsLoadError::kNone);
  }
  TlsLoadError error = TlsLoadError::kNone;
  auto shown = ReadCertificates(Path("client.pem"), error);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)[0].subject, "CN=client");
  EXPECT_EQ((*shown)[0].issuer, "CN=Test CA");
  // Reads back the role that MakeCert wrote into the extension.
  EXPECT_EQ((*shown)[0].role, "operator");
  EXPECT_FALSE(ReadCertificates(Path("client.key"), error));
  EXPECT_EQ(error, TlsLoadError::kUnreadable);
}

}  // namespace
}  // namespace quorvant
