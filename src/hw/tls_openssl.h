// Certificates and TLS streams with OpenSSL: what HostTlsLoader() (hw/host.h)
// does, callable alone for the library's own tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modbus/link/tls.h"

namespace quorvant {

// `server`: the certificate and key are required, and the CA to check
// clients by.
TlsLoadResult LoadTlsContext(const TlsFiles& files, bool server);

// The certificates of a PEM file; nothing when it cannot be read (`error`
// says which way).
std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                             TlsLoadError& error);

}  // namespace quorvant
