// The write requests a poll takes from the broker, between its polls: the
// newest request of a point wins (one it replaced goes unanswered), a point
// is written at most once a poll period, and at most `perSecond` writes are
// made a second, spread over the periods (a period takes its share, at least
// one), so that a flood of requests cannot starve the poll. The point written
// the longest time ago goes first, so that busy points cannot keep the others
// out; a request still waiting a second after it came is refused with the
// reason, to NAME/error.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvant {

class WriteRequests {
 public:
  // Points with a request waiting at once; a request for another point
  // beyond them is refused at once.
  static constexpr size_t kMaxWaiting = 1000;
  // How long a request may wait for its turn.
  static constexpr int64_t kLongestWaitMs = 1000;
  // A point written longer ago than this counts as never written.
  static constexpr int64_t kRememberMs = 10'000;

  struct Request {
    std::string name;
    std::string payload;
  };
  struct Refusal {
    std::string name;
    std::string reason;
  };

  // `periodMs` is the poll's; times are monotonic milliseconds.
  WriteRequests(int perSecond, int periodMs, int64_t nowMs);

  // A request for point `name`: waits for its turn (replacing the one of the
  // point that waits), or is refused at once.
  std::optional<Refusal> Take(const std::string& name, const std::string& payload, int64_t nowMs);
  // The next request to write now, when the budget has room for it.
  std::optional<Request> Next(int64_t nowMs);
  // A poll begins a new period: the requests that have waited their longest
  // are refused.
  std::deque<Refusal> NewPeriod(int64_t nowMs);

  int64_t Written() const { return written_; }
  int64_t Replaced() const { return replaced_; }
  std::string TooManyReason() const;

 private:
  struct Waiting {
    Request request;
    int64_t sinceMs = 0;
  };
  void Refill(int64_t nowMs);

  int perSecond_;
  double capacity_;  // writes a period may take at once
  double budget_;
  int64_t refilledMs_;
  std::deque<Waiting> waiting_;        // in the order the points asked
  std::set<std::string> writtenNow_;  // points written in this period
  // When each point was last written, over the last kRememberMs.
  std::map<std::string, int64_t> writtenAtMs_;
  int64_t written_ = 0, replaced_ = 0;
};

}  // namespace quorvant
