// Write requests from the broker against the clock: the newest of a point
// wins, a point is written once a period, the writes a second are bounded,
// points take turns, and a request that waited a second is refused.
#include "mqtt/write_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvant {
namespace {

std::vector<std::string> Drain(WriteRequests& w, int64_t nowMs) {
  std::vector<std::string> out;
  while (auto r = w.Next(nowMs)) out.push_back(r->name + "=" + r->payload);
  return out;
}

TEST(WriteRequests, TheNewestOfAPointWinsAndItIsWrittenOnceAPeriod) {
  WriteRequests w(20, 100, 0);
  EXPECT_FALSE(w.Take("sp", "1", 0));
  EXPECT_EQ(Drain(w, 0), (std::vector<std::string>{"sp=1"}));
  for (int i = 2; i <= 500; ++i) EXPECT_FALSE(w.Take("sp", std::to_string(i), 10));
  EXPECT_TRUE(Drain(w, 50).empty());  // written in this period already
  EXPECT_TRUE(w.NewPeriod(100).empty());
  EXPECT_EQ(Drain(w, 100), (std::vector<std::string>{"sp=500"}));
  EXPECT_EQ(w.Written(), 2);
  EXPECT_EQ(w.Replaced(), 498);
}

TEST(WriteRequests, WritesASecondAreBoundedAndWhatWaitedASecondIsRefused) {
  // 20 a second over 100 ms periods: two a period, one every 50 ms.
  WriteRequests w(20, 100, 0);
  for (const char* p : {"a", "b", "c", "d"}) EXPECT_FALSE(w.Take(p, "1", 0));
  EXPECT_EQ(Drain(w, 0), (std::vector<std::string>{"a=1", "b=1"}));
  EXPECT_TRUE(Drain(w, 40).empty());
  EXPECT_EQ(Drain(w, 50), (std::vector<std::string>{"c=1"}));
  EXPECT_TRUE(w.NewPeriod(100).empty());  // d has waited 100 ms only
  EXPECT_EQ(Drain(w, 100), (std::vector<std::string>{"d=1"}));

  // 50 points asking every 10 ms for 10 s: 20 writes a second, each point
  // in its turn, and requests refused once they have waited a second.
  int64_t writes = 0;
  size_t refused = 0;
  std::vector<int> per(50);
  for (int64_t ms = 100; ms < 10'100; ms += 10) {
    for (int p = 0; p < 50; ++p) w.Take("p" + std::to_string(p), "3", ms);
    for (const std::string& x : Drain(w, ms)) {
      ++writes;
      ++per[static_cast<size_t>(std::stoi(x.substr(1, x.find('=') - 1)))];
    }
    if (ms % 100 == 0) {
      for (const WriteRequests::Refusal& r : w.NewPeriod(ms)) {
        EXPECT_EQ(r.reason, "too many write requests: at most 20 a second");
        ++refused;
      }
    }
  }
  EXPECT_LE(writes, 20 * 10 + 2);
  EXPECT_GE(writes, 20 * 10 - 2);
  EXPECT_GT(refused, 0u);
  EXPECT_GE(*std::min_element(per.begin(), per.end()), 1);
}

TEST(WriteRequests, ABusyPointCannotKeepTheOthersOut) {
  WriteRequests w(10, 100, 0);  // one write a period
  std::vector<std::string> written;
  for (int64_t ms = 0; ms < 1000; ms += 100) {
    w.Take("busy", std::to_string(ms), ms);
    w.Take("quiet", std::to_string(ms), ms);
    for (const std::string& x : Drain(w, ms)) written.push_back(x.substr(0, x.find('=')));
    EXPECT_TRUE(w.NewPeriod(ms + 100).empty());
  }
  EXPECT_EQ(std::count(written.begin(), written.end(), "quiet"), 5);
  EXPECT_EQ(std::count(written.begin(), written.end(), "busy"), 5);
}

TEST(WriteRequests, WaitingPointsAreBounded) {
  WriteRequests w(20, 100, 0);
  for (size_t i = 0; i < WriteRequests::kMaxWaiting; ++i)
    EXPECT_FALSE(w.Take("p" + std::to_string(i), "1", 0));
  std::optional<WriteRequests::Refusal> refused = w.Take("one-more", "1", 0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->name, "one-more");
  EXPECT_FALSE(w.Take("p7", "2", 0));  // a waiting point still takes a newer value
}

}  // namespace
}  // namespace quorvant
