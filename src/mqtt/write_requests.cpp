// Write requests from the broker, coalesced and within their budget.
#include "mqtt/write_requests.h"

#include <algorithm>
#include <climits>

namespace quorvant {

WriteRequests::WriteRequests(int perSecond, int periodMs, int64_t nowMs)
    : perSecond_(std::max(1, perSecond)),
      // A period of a second or more may take a second's writes at once; a
      // shorter one its share, at least one.
      capacity_(std::max(1.0, perSecond_ * std::min(periodMs, 1000) / 1000.0)),
      budget_(capacity_),
      refilledMs_(nowMs) {}

std::string WriteRequests::TooManyReason() const {
  return "too many write requests: at most " + std::to_string(perSecond_) + " a second";
}

std::optional<WriteRequests::Refusal> WriteRequests::Take(const std::string& name,
                                                          const std::string& payload,
                                                          int64_t nowMs) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [&](const Waiting& w) { return w.request.name == name; });
  if (it != waiting_.end()) {
    it->request.payload = payload;
    ++replaced_;
    return std::nullopt;
  }
  if (waiting_.size() >= kMaxWaiting) return Refusal{name, TooManyReason()};
  waiting_.push_back({{name, payload}, nowMs});
  return std::nullopt;
}

void WriteRequests::Refill(int64_t nowMs) {
  if (nowMs <= refilledMs_) return;
  budget_ = std::min(capacity_, budget_ + (nowMs - refilledMs_) * perSecond_ / 1000.0);
  refilledMs_ = nowMs;
}

std::optional<WriteRequests::Request> WriteRequests::Next(int64_t nowMs) {
  Refill(nowMs);
  if (budget_ < 1.0) return std::nullopt;
  // Of the points not written in this period, the one written the longest
  // time ago (or never), the first to ask among equals.
  auto best = waiting_.end();
  int64_t bestAt = 0;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (writtenNow_.contains(it->request.name)) continue;
    auto at = writtenAtMs_.find(it->request.name);
    const int64_t writtenAt = at == writtenAtMs_.end() ? INT64_MIN : at->second;
    if (best == waiting_.end() || writtenAt < bestAt) {
      best = it;
      bestAt = writtenAt;
    }
  }
  if (best == waiting_.end()) return std::nullopt;
  Request next = std::move(best->request);
  waiting_.erase(best);
  writtenNow_.insert(next.name);
  writtenAtMs_[next.name] = nowMs;
  budget_ -= 1.0;
  ++written_;
  return next;
}

std::deque<WriteRequests::Refusal> WriteRequests::NewPeriod(int64_t nowMs) {
  std::deque<Refusal> refused;
  std::deque<Waiting> kept;
  for (Waiting& w : waiting_) {
    if (nowMs - w.sinceMs >= kLongestWaitMs)
      refused.push_back({std::move(w.request.name), TooManyReason()});
    else
      kept.push_back(std::move(w));
  }
  waiting_ = std::move(kept);
  writtenNow_.clear();
  std::erase_if(writtenAtMs_, [&](const auto& e) { return nowMs - e.second > kRememberMs; });
  return refused;
}

}  // namespace quorvant
