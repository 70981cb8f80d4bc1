// The InfluxDB writer's thread, its queue and its spool.
#include "outputs/influx_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "outputs/influx_line.h"
#include "sys/file_io.h"

namespace quorvant {

namespace {

using Steady = std::chrono::steady_clock;

// Percent-encodes a query value: a blank (0x20) becomes "%20". The loop variable is unsigned
// because std::isalnum takes no negative value and the shift must give an index from 0 to 15.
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

// Counts line ends, which works because each queued line is given one '\n' in a payload and
// InfluxLine leaves none inside a line.
int64_t LinesOf(const std::string& payload) {
  return static_cast<int64_t>(std::count(payload.begin(), payload.end(), '\n'));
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

// The spool is counted before the thread starts, so no lock is needed here; the thread must start
// last, as it uses all the other members.
InfluxWriter::InfluxWriter(HttpClient& http, InfluxTarget target, std::unique_ptr<RecordLog> spool)
    : http_(http), target_(std::move(target)), spool_(std::move(spool)) {
  // A batch of 0 would make SpoolQueue take no lines at a time and loop for ever.
  target_.batch = std::max(1, target_.batch);
  // What an earlier run left is counted once and sent first.
  if (spool_)
    for (size_t i = 0; i < spool_->Records(); ++i) spooled_ += LinesOf(spool_->Read(i).value_or(""));
  thread_ = std::thread([this] { Run(); });
}

InfluxWriter::~InfluxWriter() { Close(0); }

void InfluxWriter::Take(const DeviceReading& reading) {
  std::string line = InfluxLine(reading);
  if (!line.empty()) TakeLine(std::move(line));
}

void InfluxWriter::TakeLine(std::string line) {
  std::lock_guard lock(mutex_);
  // Only a line that finds the queue empty starts the flush time; later ones go out with it.
  if (queue_.empty()) firstAt_ = Steady::now();
  queue_.push_back(std::move(line));
  while (queue_.size() > kMaxQueued) {
    queue_.pop_front();
    // front_ moves with each line dropped, so that Send can tell which of its lines are still
    // queued.
    ++front_;
    ++dropped_;
  }
  wake_.notify_one();
}

// May be called again, as the destructor does after an explicit Close: the thread is then no
// longer joinable and only the leftovers are handled. The call can outlast `ms`, since the join
// waits for a request already under way.
std::vector<std::string> InfluxWriter::Close(int ms) {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) {
    closing_ = true;
    wake_.notify_one();
    // Until everything is written or the time is up; a failing database
    // gets no more tries than the time allows.
    wake_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                   [this] { return queue_.empty() && spooled_ == 0; });
    stop_ = true;
    wake_.notify_one();
    // Run needs the mutex to see stop_ and return, so joining with it held would deadlock.
    lock.unlock();
    thread_.join();
    lock.lock();
  }
  if (spool_) {
    // The thread has ended, so the spool may be used from here. Lines that cannot be appended stay
    // in the queue and are given back.
    SpoolQueue();
    spool_->Sync();
  }
  std::vector<std::string> left(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
  front_ += queue_.size();
  queue_.clear();
  return left;
}

// Holds the mutex except while it waits or a request is under way. Each wait is followed by a
// fresh look at the state, so a spurious or early wake does no harm.
void InfluxWriter::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // While the database is away, and until the spool is sent, lines wait
    // in the spool, in order.
    if (spool_ && (failing_ || spooled_ > 0)) SpoolQueue();
    if (queue_.empty() && spooled_ == 0) {
      wake_.wait(lock);
      continue;
    }
    const auto due = firstAt_ + std::chrono::milliseconds(target_.flushMs);
    // A short batch waits for its flush time, but not when the spool has lines to send or Close is
    // waiting.
    if (spooled_ == 0 && !closing_ && queue_.size() < static_cast<size_t>(target_.batch) &&
        Steady::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    if (spooled_ > 0 ? SendSpooled(lock) : Send(lock)) {
      retryMs_ = 0;
      // Lines left over start a new flush time, counted from now and not from when they came.
      if (!queue_.empty()) firstAt_ = Steady::now();
      wake_.notify_all();  // Close waits for an empty queue
      continue;
    }
    // The next try after the back-off; lines that come meanwhile go to the
    // spool at once, so that a kill loses none of them.
    retryMs_ = std::clamp(retryMs_ * 2, kFirstRetryMs, kLastRetryMs);
    const auto retryAt = Steady::now() + std::chrono::milliseconds(retryMs_);
    // TakeLine wakes this wait early, hence the loop: it spools the new line and waits on until
    // the same retryAt.
    while (!stop_ && Steady::now() < retryAt) {
      wake_.wait_until(lock, retryAt);
      if (spool_) SpoolQueue();
    }
  }
}

// Needs the mutex held and a spool present. With a batch of 2, three queued lines become a record
// of two and one of one.
void InfluxWriter::SpoolQueue() {
  while (!queue_.empty()) {
    const size_t count = std::min(queue_.size(), static_cast<size_t>(target_.batch));
    std::string payload;
    for (size_t i = 0; i < count; ++i) payload += queue_[i] + '\n';
    std::vector<std::string> dropped;
    if (const int error = spool_->Append(payload, &dropped); error != 0) {
      news_.push_back({News::kSpoolFailed, ErrorText(error)});
      return;  // they stay in memory
    }
    int64_t lost = 0;
    // Appending may push out older records, whose lines are counted as lost. If two lines go in
    // and a record of two falls out, spooled_ stays the same and dropped_ grows by 2.
    for (const std::string& d : dropped) lost += LinesOf(d);
    if (lost > 0) news_.push_back({News::kSpoolFull, {}, lost});
    spooled_ += static_cast<int64_t>(count) - lost;
    dropped_ += lost;
    // Lines leave memory only after the append succeeded.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    front_ += count;
  }
}

// Called with the mutex held. Whatever is neither written nor worth a retry counts as refused, a
// 3xx too. kFailing is told only on the first failure of a row, and kBack only when a write
// succeeds, not when a refusal ends the row.
bool InfluxWriter::Judge(const HttpResult& result, int64_t lines) {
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
  if (written) {
    written_ += lines;
    if (failing_) news_.push_back({News::kBack, {}});
  } else {
    dropped_ += lines;
    news_.push_back(
        {News::kRefused, "HTTP " + std::to_string(result.status) + ": " + Gist(result.body), lines});
  }
  failing_ = false;
  return true;
}

HttpPost InfluxWriter::Post(std::string body) const {
  return {.url = target_.writeUrl, .body = std::move(body), .username = target_.username,
          .password = target_.password, .timeoutMs = target_.timeoutMs};
}

bool InfluxWriter::Send(std::unique_lock<std::mutex>& lock) {
  const size_t count = std::min(queue_.size(), static_cast<size_t>(target_.batch));
  const uint64_t first = front_;
  std::string body;
  for (size_t i = 0; i < count; ++i) body += queue_[i] + '\n';
  // Unlocked during the request, so that TakeLine is not held up for as long as the timeout.
  lock.unlock();
  const HttpResult result = http_.Post(Post(std::move(body)));
  lock.lock();
  if (!Judge(result, static_cast<int64_t>(count))) return false;
  // The lines sent leave the queue, but for those dropped meanwhile.
  const uint64_t end = first + count;
  const size_t done = std::min(end > front_ ? static_cast<size_t>(end - front_) : 0, queue_.size());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
  front_ += done;
  return true;
}

bool InfluxWriter::SendSpooled(std::unique_lock<std::mutex>& lock) {
  // Only this thread touches the spool while it runs.
  std::optional<std::string> payload = spool_->Front();
  if (!payload) {
    spooled_ = 0;  // unreadable: what it held is gone
    return true;
  }
  // Counted before the payload is moved into the request.
  const int64_t lines = LinesOf(*payload);
  lock.unlock();
  const HttpResult result = http_.Post(Post(std::move(*payload)));
  lock.lock();
  if (!Judge(result, lines)) return false;
  // The record is removed only once the answer is judged final; after a failure it stays at the
  // front and is sent again.
  spool_->PopFront();
  spooled_ -= lines;
  return true;
}

// Hands the news over and empties the list, so each item is told once.
std::vector<InfluxWriter::News> InfluxWriter::TakeNews() {
  std::lock_guard lock(mutex_);
  return std::exchange(news_, {});
}

OutputCounters InfluxWriter::Counters() const {
  std::lock_guard lock(mutex_);
  return {"influx", static_cast<int64_t>(queue_.size()), spooled_, dropped_};
}

int64_t InfluxWriter::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

}  // namespace quorvant
