// HTTP requests the outputs send (a database's write endpoint), as the
// outputs see them. The host's is libcurl (hw/curl_http.cpp); tests use a
// double. A request blocks for at most its timeout and may be sent from any
// thread, so an output sends from a thread of its own.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "outputs/reading.h"

namespace quorvant {

struct HttpPost {
  std::string url;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  std::string username, password;  // basic authentication when a name is given
  int timeoutMs = 5000;
};

struct HttpResult {
  int status = 0;     // the HTTP status; 0 when no answer came
  std::string error;  // why no answer came ("Connection refused", "timed out")
  std::string body;   // at most the first 4 KiB of the answer
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult Post(const HttpPost& post) = 0;
};

// A client for a program that sends no HTTP (tests): every request fails.
HttpClient& NoHttpClient();

// What the outputs reach outside the program, besides the network.
struct OutputParts {
  HttpClient& http;
  // The outputs open now that keep points for later, each with its counters
  // (for the metrics of the outputs themselves), by the output; one adds
  // itself while it is open.
  std::map<const void*, std::function<OutputCounters()>> counting{};
};

}  // namespace quorvant
