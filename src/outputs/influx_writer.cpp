// The InfluxDB writer's thread and its queue.
#include "outputs/influx_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "outputs/influx_line.h"

namespace quorvant {

namespace {

using Steady = std::chrono::steady_clock;

std::string Encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first line of an answer, short, for a message.
std::string Gist(const std::string& body) {
  std::string line = body.substr(0, body.find('\n'));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return line;
}

}  // namespace

std::optional<std::string> InfluxWriteUrl(const std::string& url, const std::string& database) {
  const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  const size_t hostAt = url.find("//") + 2;
  if (!scheme || url.size() <= hostAt || url.find_first_of("?# ") != std::string::npos ||
      database.empty())
    return std::nullopt;
  std::string base = url;
  while (base.back() == '/') base.pop_back();
  return base + "/write?db=" + Encoded(database) + "&precision=ns";
}

InfluxWriter::InfluxWriter(HttpClient& http, InfluxTarget target)
    : http_(http), target_(std::move(target)) {
  target_.batch = std::max(1, target_.batch);
  thread_ = std::thread([this] { Run(); });
}

InfluxWriter::~InfluxWriter() { Close(0); }

void InfluxWriter::Take(const DeviceReading& reading) {
  std::string line = InfluxLine(reading);
  if (!line.empty()) TakeLine(std::move(line));
}

void InfluxWriter::TakeLine(std::string line) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) firstAt_ = Steady::now();
  queue_.push_back(std::move(line));
  while (queue_.size() > kMaxQueued) {
    queue_.pop_front();
    ++front_;
    ++dropped_;
  }
  wake_.notify_one();
}

std::vector<std::string> InfluxWriter::Close(int ms) {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) {
    closing_ = true;
    wake_.notify_one();
    // Until everything is written or the time is up; a failing database
    // gets no more tries than the time allows.
    wake_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                   [this] { return queue_.empty(); });
    stop_ = true;
    wake_.notify_one();
    lock.unlock();
    thread_.join();
    lock.lock();
  }
  std::vector<std::string> left(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
  front_ += queue_.size();
  queue_.clear();
  return left;
}

void InfluxWriter::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = firstAt_ + std::chrono::milliseconds(target_.flushMs);
    if (!closing_ && queue_.size() < static_cast<size_t>(target_.batch) && Steady::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    if (Send(lock)) {
      retryMs_ = 0;
      if (!queue_.empty()) firstAt_ = Steady::now();
      wake_.notify_all();  // Close waits for an empty queue
      continue;
    }
    retryMs_ = std::clamp(retryMs_ * 2, kFirstRetryMs, kLastRetryMs);
    wake_.wait_for(lock, std::chrono::milliseconds(retryMs_), [this] { return stop_; });
  }
}

bool InfluxWriter::Send(std::unique_lock<std::mutex>& lock) {
  const size_t count = std::min(queue_.size(), static_cast<size_t>(target_.batch));
  const uint64_t first = front_;
  HttpPost post{.url = target_.writeUrl,
                .body = {},
                .username = target_.username,
                .password = target_.password,
                .timeoutMs = target_.timeoutMs};
  for (size_t i = 0; i < count; ++i) post.body += queue_[i] + '\n';
  lock.unlock();
  const HttpResult result = http_.Post(post);
  lock.lock();
  const bool written = result.status >= 200 && result.status < 300;
  const bool retry = result.status == 0 || result.status >= 500 || result.status == 408 ||
                     result.status == 429;
  if (retry) {
    if (!failing_)
      news_.push_back({News::kFailing, result.status == 0
                                           ? result.error
                                           : "HTTP " + std::to_string(result.status) + ": " +
                                                 Gist(result.body)});
    failing_ = true;
    return false;
  }
  // The lines sent leave the queue, but for those dropped meanwhile.
  const uint64_t end = first + count;
  const size_t done = end > front_ ? static_cast<size_t>(end - front_) : 0;
  const size_t leaving = std::min(done, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(leaving));
  front_ += leaving;
  if (written) {
    written_ += static_cast<int64_t>(count);
    if (failing_) news_.push_back({News::kBack, {}});
  } else {
    dropped_ += static_cast<int64_t>(count);
    news_.push_back({News::kRefused, "HTTP " + std::to_string(result.status) + ": " +
                                         Gist(result.body), static_cast<int64_t>(count)});
  }
  failing_ = false;
  return true;
}

std::vector<InfluxWriter::News> InfluxWriter::TakeNews() {
  std::lock_guard lock(mutex_);
  return std::exchange(news_, {});
}

OutputCounters InfluxWriter::Counters() const {
  std::lock_guard lock(mutex_);
  return {"influx", static_cast<int64_t>(queue_.size()), 0, dropped_};
}

int64_t InfluxWriter::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

}  // namespace quorvant
