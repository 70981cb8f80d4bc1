// Certificates without files or a TLS library, for tests of the code that
// loads them: every load is recorded and answered as the test says.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "modbus/link/tls.h"

namespace quorvant::testing {

class FakeTlsLoader : public TlsLoader {
 public:
  struct Load {
    TlsFiles files;
    bool server = false;
  };

  // The answer of every load: kNone gives a context that makes no streams.
  TlsLoadError error = TlsLoadError::kNone;
  std::string errorFile;
  // The certificates ReadCertificates shows by path; other paths are missing.
  std::map<std::string, std::vector<CertificateInfo>> certificates;
  std::vector<Load> loads;

  TlsLoadResult Load(const TlsFiles& files, bool server) override;
  std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string& path,
                                                               TlsLoadError& error) override;
};

}  // namespace quorvant::testing
