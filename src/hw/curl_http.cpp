// HTTP requests by libcurl: one easy handle a request, so that any thread may
// send; the answer's body is kept up to 4 KiB, redirects are not followed.
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "hw/host.h"

namespace quorvant {

namespace {

constexpr size_t kMaxAnswer = 4096;

size_t KeepAnswer(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() < kMaxAnswer) body->append(data, std::min(n, kMaxAnswer - body->size()));
  return n;
}

class CurlHttp : public HttpClient {
 public:
  // libcurl opens SSLKEYLOGFILE itself when it starts, as a file anyone may
  // read; the program's TLS opens that file only as its own rules allow. So
  // the library starts (on the main thread, before any other) without it.
  CurlHttp() {
    const char* keyLog = std::getenv("SSLKEYLOGFILE");
    const std::string kept = keyLog ? keyLog : "";
    if (keyLog) ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!kept.empty()) ::setenv("SSLKEYLOGFILE", kept.c_str(), 1);
  }

  HttpResult Post(const HttpPost& post) override {
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return {0, "cannot start a request", {}};
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + post.contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(post.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    if (!post.username.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_USERNAME, post.username.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, post.password.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      result.status = static_cast<int>(status);
    } else {
      result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
  }
};

}  // namespace

HttpClient& HostHttpClient() {
  static CurlHttp client;
  return client;
}

}  // namespace quorvant
