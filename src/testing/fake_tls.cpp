// The recording certificate loader of the tests.
#include "testing/fake_tls.h"

#include <memory>

namespace quorvant::testing {

namespace {

// Stands in for certificate loading: Load records its arguments and answers with the error the
// test has set, adding a context that makes no streams when there is none, while ReadCertificates
// answers from the test's map.
class NoStreams : public TlsContext {
 public:
  std::unique_ptr<TlsStream> Client(std::unique_ptr<Stream>, const std::string&,
                                    const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<TlsStream> Server(std::unique_ptr<Stream>) override { return nullptr; }
};

}  // namespace

TlsLoadResult FakeTlsLoader::Load(const TlsFiles& files, bool server) {
  loads.push_back({files, server});
  TlsLoadResult result;
  result.error = error;
  result.file = errorFile;
  if (error == TlsLoadError::kNone) result.context = std::make_unique<NoStreams>();
  return result;
}

std::optional<std::vector<CertificateInfo>> FakeTlsLoader::ReadCertificates(
    const std::string& path, TlsLoadError& found) {
  // The `error` field plays no part here: a path in the map is found even when loads are set to
  // fail.
  auto it = certificates.find(path);
  found = it == certificates.end() ? TlsLoadError::kMissing : TlsLoadError::kNone;
  if (it == certificates.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvant::testing
