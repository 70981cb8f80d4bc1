// Certificates and TLS streams with OpenSSL: what HostTlsLoader() (hw/host.h)
// does, callable alone for the library's own tests.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "modbus/link/network.h"
#include "modbus/link/tls.h"

namespace quorvant {

// The one host-name rule of every TLS client of the program (the Modbus
// master and the broker client): the server's certificate must name `host`
// in its subject alternative names, an IP address as an iPAddress entry (a
// common name is never taken for one), a host name as a dNSName entry (or,
// when it has none, its common name, as OpenSSL checks names).
void RequirePeerName(X509_VERIFY_PARAM* param, const std::string& host);

// The subject alternative names of a certificate as "DNS:plc.example",
// "IP:192.168.1.20", "email:...", "URI:...", in order.
std::vector<std::string> SubjectAltNames(X509* cert);

// The failure kind of a certificate check's error (X509_V_ERR_...).
NetError VerifyFailure(long error);

// `server`: the certificate and key are required, and the CA to check
// clients by.
TlsLoadResult LoadTlsContext(const TlsFiles& files, bool server);

// The certificates of a PEM file; nothing when it cannot be read (`error`
// says which way).
std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                             TlsLoadError& error);

// The revocation lists of a PEM file; nothing when it cannot be read.
std::optional<std::vector<RevocationInfo>> ReadRevocations(const std::string& path,
                                                           TlsLoadError& error);

// Why the first certificate of `cert` is not signed by the CA file `ca`.
std::optional<std::string> NotSignedBy(const std::string& cert, const std::string& ca);

}  // namespace quorvant
