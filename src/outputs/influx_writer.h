// Lines of the line protocol written to an InfluxDB 1.x (POST /write) from a
// thread of its own, in batches: a batch goes when it holds `batch` lines or
// its first line has waited `flushMs`. A write that gets no answer or a 5xx
// (or 408, 429) is sent again after 1 s, 2 s, 4 s, ... up to 30 s, in order;
// one refused with another 4xx (a line the database will never take) is
// dropped and counted. At most kMaxQueued lines wait in memory: past it the
// oldest are dropped and counted. What happened is told as news the command
// says, never printed from the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outputs/http_client.h"
#include "outputs/reading.h"

namespace quorvant {

struct InfluxTarget {
  std::string writeUrl;  // .../write?db=NAME&precision=ns
  std::string username{}, password{};
  int batch = 5000;
  int flushMs = 1000;
  int timeoutMs = 5000;  // a write's
};

// The write URL of `url` (http:// or https://) for `database`; nothing for a
// URL of another scheme, one with a query or a database name that is empty.
std::optional<std::string> InfluxWriteUrl(const std::string& url, const std::string& database);

class InfluxWriter : public Output {
 public:
  static constexpr size_t kMaxQueued = 200'000;
  static constexpr int kFirstRetryMs = 1000, kLastRetryMs = 30'000;

  struct News {
    enum Kind { kFailing, kBack, kRefused } kind;
    std::string reason;  // "HTTP 500: ...", "Connection refused"
    int64_t lines = 0;   // kRefused: the lines dropped
  };

  InfluxWriter(HttpClient& http, InfluxTarget target);
  ~InfluxWriter() override;
  InfluxWriter(const InfluxWriter&) = delete;
  InfluxWriter& operator=(const InfluxWriter&) = delete;

  void Take(const DeviceReading& reading) override;
  void TakeLine(std::string line);

  // Sends what waits, at once, for at most `ms`; then the thread ends. The
  // lines still waiting are given back (the caller keeps or counts them).
  std::vector<std::string> Close(int ms);

  std::vector<News> TakeNews();
  OutputCounters Counters() const;
  int64_t Written() const;

 private:
  void Run();
  // Sends the lines from the front; true when they are done with (written or
  // refused), false to try again.
  bool Send(std::unique_lock<std::mutex>& lock);

  HttpClient& http_;
  InfluxTarget target_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  uint64_t front_ = 0;  // the number of queue_.front() among all lines taken
  std::chrono::steady_clock::time_point firstAt_;  // when the oldest line came
  bool closing_ = false, stop_ = false, failing_ = false;
  int retryMs_ = 0;
  int64_t written_ = 0, dropped_ = 0;
  std::vector<News> news_;
  std::thread thread_;
};

}  // namespace quorvant
