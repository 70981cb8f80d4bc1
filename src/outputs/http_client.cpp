// The client of a program that sends no HTTP.
#include "outputs/http_client.h"

namespace quorvant {

namespace {

class NoHttp : public HttpClient {
 public:
  HttpResult Post(const HttpPost&) override { return {0, "no HTTP client", {}}; }
};

}  // namespace

HttpClient& NoHttpClient() {
  static NoHttp none;
  return none;
}

}  // namespace quorvant
