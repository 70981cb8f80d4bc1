/*
 * Runs the real writer thread against a scripted HTTP client and looks at the bodies it posts, the
 * news and the counters. The tests wait for a number of requests instead of sleeping, then call
 * Close, which joins the thread, before they check the results. The last test passes a spool file
 * from one writer to the next.
 */
#include "outputs/influx_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "testing/temp_dir.h"

namespace quorvant {
namespace {

// A database played by the test: each write gets the next scripted answer
// (204 once they run out); every body is kept.
class ScriptedHttp : public HttpClient {
 public:
  // Runs on the writer's thread while the test reads from its own, hence the lock and the
  // notification.
  HttpResult Post(const HttpPost& post) override {
    std::lock_guard lock(mutex_);
    bodies.push_back(post.body);
    urls.push_back(post.url);
    HttpResult r{204, {}, {}};
    if (!answers.empty()) {
      r = answers.front();
      answers.pop_front();
    }
    changed_.notify_all();
    return r;
  }
  // Waits (a few seconds at most) until `n` writes have come.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return bodies.size() >= n; });
  }
  // A copy taken under the lock, as the writer may still be posting.
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mutex_);
    return bodies;
  }

  // Filled before the writer is made, because the tests set it without the lock.
  std::deque<HttpResult> answers;
  std::vector<std::string> bodies, urls;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

InfluxTarget Target(int batch, int flushMs) {
  return {.writeUrl = "http://db/write?db=x&precision=ns", .batch = batch, .flushMs = flushMs};
}

TEST(InfluxWriteUrl, NamesTheDatabaseAndRefusesWhatIsNoHttpUrl) {
  EXPECT_EQ(InfluxWriteUrl("http://127.0.0.1:8086/", "plant a&b"),
            "http://127.0.0.1:8086/write?db=plant%20a%26b&precision=ns");
  EXPECT_EQ(InfluxWriteUrl("https://db.local", "q"), "https://db.local/write?db=q&precision=ns");
  for (const char* bad : {"ftp://db", "db:8086", "http://", "http://db?x=1"})
    EXPECT_FALSE(InfluxWriteUrl(bad, "q")) << bad;
  EXPECT_FALSE(InfluxWriteUrl("http://db", ""));
}

TEST(InfluxWriter, WritesInBatchesOfTheSizeInOrder) {
  // Declared before the writer, so that it outlives the thread that posts to it.
  ScriptedHttp http;
  // A flush time of a minute leaves the batch size as the only reason to send before the close.
  InfluxWriter w(http, Target(2, 60'000));
  for (const char* line : {"a", "b", "c", "d", "e"}) w.TakeLine(line);
  ASSERT_TRUE(http.WaitFor(2));
  // The fifth waits for its flush time, or the close.
  EXPECT_TRUE(w.Close(5000).empty());
  EXPECT_EQ(http.Bodies(), (std::vector<std::string>{"a\nb\n", "c\nd\n", "e\n"}));
  EXPECT_EQ(w.Written(), 5);
}

TEST(InfluxWriter, RetriesWhatFailedInOrderAndDropsWhatIsRefused) {
  ScriptedHttp http;
  http.answers = {{0, "Connection refused", {}}, {500, {}, "{\"error\":\"down\"}\n"},
                  {204, {}, {}}, {400, {}, "{\"error\":\"bad line\"}"}};
  // With a flush time of 0 a single line goes out without waiting for ten.
  InfluxWriter w(http, Target(10, 0));
  w.TakeLine("a");
  // The back-offs add up to 1 s + 2 s, well within the 10 s of WaitFor.
  ASSERT_TRUE(http.WaitFor(3));  // two failures, each retried after a second or two
  // The third request may still be unjudged here; "bad" queues behind "a" and is not part of that
  // batch.
  w.TakeLine("bad");
  ASSERT_TRUE(http.WaitFor(4));
  EXPECT_TRUE(w.Close(5000).empty());
  EXPECT_EQ(http.Bodies(), (std::vector<std::string>{"a\n", "a\n", "a\n", "bad\n"}));
  const auto news = w.TakeNews();
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0].kind, InfluxWriter::News::kFailing);  // said once, not at each try
  EXPECT_EQ(news[0].reason, "Connection refused");
  EXPECT_EQ(news[1].kind, InfluxWriter::News::kBack);
  EXPECT_EQ(news[2].kind, InfluxWriter::News::kRefused);
  EXPECT_EQ(news[2].reason, "HTTP 400: {\"error\":\"bad line\"}");
  // Only the refused line counts as dropped; the two failed tries of "a" lose nothing.
  EXPECT_EQ(w.Counters().dropped, 1);
  EXPECT_EQ(w.Written(), 1);
}

TEST(InfluxWriter, ADatabaseThatNeverTakesThemLeavesTheLinesAtTheClose) {
  ScriptedHttp http;
  for (int i = 0; i < 100; ++i) http.answers.push_back({503, {}, {}});
  InfluxWriter w(http, Target(10, 0));
  w.TakeLine("a");
  w.TakeLine("b");
  ASSERT_TRUE(http.WaitFor(1));
  // 100 ms is shorter than the first back-off of 1 s, so the lines are still queued when the
  // thread is stopped, and without a spool they come back in order.
  EXPECT_EQ(w.Close(100), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// The inner block ends the first writer, and with it its hold on the file, before the second opens
// the same path.
TEST(InfluxWriter, WhileTheDatabaseIsAwayLinesGoToTheSpoolAndANewWriterSendsThemFirst) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "influx.spool";
  int error = 0;
  {
    ScriptedHttp down;
    for (int i = 0; i < 100; ++i) down.answers.push_back({0, "Connection refused", {}});
    InfluxWriter w(down, Target(2, 0), RecordLog::Open(path, 1 << 20, error));
    w.TakeLine("a");
    ASSERT_TRUE(down.WaitFor(1));
    for (const char* line : {"b", "c", "d"}) w.TakeLine(line);
    // The result is empty because Close moved the queue to the spool, not because anything was
    // written.
    EXPECT_TRUE(w.Close(50).empty());  // nothing given back: all of it spooled
    EXPECT_EQ(w.Counters().spooled, 4);
  }
  ScriptedHttp up;
  InfluxWriter w(up, Target(2, 0), RecordLog::Open(path, 1 << 20, error));
  EXPECT_EQ(w.Counters().spooled, 4);
  w.TakeLine("e");
  EXPECT_TRUE(w.Close(5000).empty());
  std::string sent;
  // Joined before comparing, since how the lines fall into batches depends on timing; only their
  // order is fixed.
  for (const std::string& body : up.Bodies()) sent += body;
  EXPECT_EQ(sent, "a\nb\nc\nd\ne\n");
  // With a spool, Close gives back nothing even when sending fails, so this and Written show that
  // the lines really went out.
  EXPECT_EQ(w.Counters().spooled, 0);
  EXPECT_EQ(w.Written(), 5);
}

}  // namespace
}  // namespace quorvant
