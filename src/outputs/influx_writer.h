// Lines of the line protocol written to an InfluxDB 1.x (POST /write) from a
// thread of its own, in batches: a batch goes when it holds `batch` lines or
// its first line has waited `flushMs`. A write that gets no answer or a 5xx
// (or 408, 429) is sent again after 1 s, 2 s, 4 s, ... up to 30 s, in order;
// one refused with another 4xx (a line the database will never take) is
// dropped and counted. At most kMaxQueued lines wait in memory: past it the
// oldest are dropped and counted. With a spool, the lines go to it while the
// database is away (and until it has been sent), a batch a record, and what
// the close leaves too, so that a kill or a restart loses none; it is sent,
// in order, before the lines that came after. What happened is told as news
// the command says, never printed from the thread.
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
#include "sys/record_log.h"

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
    enum Kind { kFailing, kBack, kRefused, kSpoolFull, kSpoolFailed } kind;
    std::string reason;  // "HTTP 500: ...", "Connection refused"
    int64_t lines = 0;   // kRefused, kSpoolFull: the lines dropped
  };

  InfluxWriter(HttpClient& http, InfluxTarget target, std::unique_ptr<RecordLog> spool = nullptr);
  ~InfluxWriter() override;
  InfluxWriter(const InfluxWriter&) = delete;
  InfluxWriter& operator=(const InfluxWriter&) = delete;

  void Take(const DeviceReading& reading) override;
  void TakeLine(std::string line);

  // Sends what waits (the spool first), at once, for at most `ms`; then the
  // thread ends. The
  // lines still waiting go to the spool, or without one are given back (the
  // caller counts them).
  std::vector<std::string> Close(int ms);

  std::vector<News> TakeNews();
  OutputCounters Counters() const;
  int64_t Written() const;

 private:
  void Run();
  // Sends the lines from the front; true when they are done with (written or
  // refused), false to try again.
  bool Send(std::unique_lock<std::mutex>& lock);
  bool SendSpooled(std::unique_lock<std::mutex>& lock);
  // The lines in memory into the spool, a batch a record.
  void SpoolQueue();
  // What an answer means: written, refused (dropped), or to be tried again
  // (false); said as news.
  bool Judge(const HttpResult& result, int64_t lines);
  HttpPost Post(std::string body) const;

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
  std::unique_ptr<RecordLog> spool_;
  int64_t spooled_ = 0;  // lines in the spool
  std::thread thread_;
};

}  // namespace quorvant
