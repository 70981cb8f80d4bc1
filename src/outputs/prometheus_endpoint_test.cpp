/*
 * Runs the endpoint against a fake network and a fake clock, so timeouts of seconds pass without
 * real waiting. The fixture repeats the cycle the endpoint needs: AddItems, a wait bounded by
 * DueUs, then Serve on the same items. The tests look at what the peer received, whether it was
 * closed, and the endpoint's own counters.
 */
#include "outputs/prometheus_endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_network.h"

namespace quorvant {
namespace {

using testing::FakeClock;
using testing::FakeNetwork;
using testing::FakePeer;

TEST(ListenAddress, TakesHostAndPortOrAPortOnLoopback) {
  auto both = ParseListenAddress("0.0.0.0:9100");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->host, "0.0.0.0");
  EXPECT_EQ(both->port, 9100);
  auto port = ParseListenAddress("9502");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->host, "127.0.0.1");
  // The list covers an empty text, a missing host or port, ports on either side of 1 to 65535, a
  // host name, three parts, a part over 255, trailing text and IPv6.
  for (const char* bad : {"", ":9502", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                          "localhost:9502", "1.2.3:80", "1.2.3.256:80", "9502x", "[::1]:9502"})
    EXPECT_FALSE(ParseListenAddress(bad)) << bad;
}

// The endpoint on the fake network, served as the program's waits serve it.
struct Served {
  // Takes one reading up front, so that a scrape has a point to show.
  Served() {
    NetError error;
    endpoint = std::make_unique<PrometheusEndpoint>(
        net.Listen("127.0.0.1", 9502, {}, error), clock,
        [] { return std::vector<OutputCounters>{{"mqtt", 1, 0, 0}}; });
    DeviceReading r;
    r.device = "con0";
    PointReading p;
    p.name = "voltage";
    p.unit = "V";
    p.number = 230.5;
    r.points.push_back(p);
    r.requests.push_back({});
    endpoint->Take(r);
  }
  // One wait of at most `us` and the endpoint served.
  void Step(int64_t us = 1000) {
    std::vector<WaitItem> items;
    endpoint->AddItems(items);
    // The wait is cut at the earliest client deadline, so a step asked to last longer than the
    // timeout still ends when the first client is due; a deadline already past gives 0.
    const int64_t due = endpoint->DueUs() - clock.MonotonicUs();
    net.Wait(items, std::max<int64_t>(0, std::min(us, due)));
    endpoint->Serve(items);
  }
  FakePeer* Client(const std::string& bytes) {
    FakePeer* peer = net.ConnectClient("127.0.0.1", 9502);
    if (!bytes.empty()) peer->Send(bytes);
    // Two steps are needed: Serve looks at its clients before it accepts, so the first step takes
    // the connection and the second reads the request and answers it.
    Step();
    Step();
    return peer;
  }

  // The order matters: net is built from clock, and endpoint keeps a reference to clock, so it is
  // declared last and destroyed first.
  FakeClock clock;
  FakeNetwork net{clock};
  std::unique_ptr<PrometheusEndpoint> endpoint;
};

std::string StatusLine(const FakePeer* peer) {
  const std::string& got = peer->Received();
  return got.substr(0, got.find("\r\n"));
}

TEST(PrometheusEndpoint, AnswersEachRequestByItsPathAndCloses) {
  struct Case {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  Served s;
  for (const Case& c : cases) {
    FakePeer* peer = s.Client(c.request);
    EXPECT_EQ(StatusLine(peer), c.status) << c.request;
    EXPECT_TRUE(peer->ProgramClosed()) << c.request;
  }
  // Of the four cases, one gets as far as the metrics; the 404, 405 and 400 answers are not
  // scrapes.
  EXPECT_EQ(s.endpoint->Scrapes(), 1u);
  EXPECT_EQ(s.endpoint->Clients(), 0u);
  FakePeer* scrape = s.Client("GET /metrics HTTP/1.0\r\n\r\n");
  const std::string& body = scrape->Received();
  // Received holds the status line and headers too, so the blank line in the pattern shows that
  // the body starts with the first family.
  EXPECT_NE(body.find("\r\n\r\n# HELP quorvant_point "), std::string::npos);
  EXPECT_NE(body.find("quorvant_point{device=\"con0\",point=\"voltage\",unit=\"V\"} 230.5\n"),
            std::string::npos);
  EXPECT_NE(body.find("quorvant_output_queued{output=\"mqtt\"} 1\n"), std::string::npos);
}

TEST(PrometheusEndpoint, AHeadPastTheBoundIsRefusedWithoutReadingOn) {
  Served s;
  FakePeer* peer = s.net.ConnectClient("127.0.0.1", 9502);
  peer->Send("GET /metrics HTTP/1.1\r\nX-Fill: " + std::string(1 << 20, 'a'));
  for (int i = 0; i < 4; ++i) s.Step();
  EXPECT_EQ(StatusLine(peer), "HTTP/1.1 431 Request Header Fields Too Large");
  // 31 bytes precede the fill, so 1,048,607 were sent. Reading at most 8193 leaves at least
  // 1,040,414, above the 1,040,320 asked for below.
  EXPECT_TRUE(peer->ProgramClosed());
  // What it read stayed within the bound.
  EXPECT_GT(peer->Wire().toProgram.size(), (1u << 20) - PrometheusEndpoint::kMaxHead - 64);
}

TEST(PrometheusEndpoint, AFewClientsAtOnceTheRestRefusedAndSilentOnesTimedOut) {
  Served s;
  std::vector<FakePeer*> silent;
  // Each connects without sending, so it holds a place until its deadline.
  for (size_t i = 0; i < PrometheusEndpoint::kMaxClients; ++i) silent.push_back(s.Client(""));
  FakePeer* extra = s.Client("GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(extra), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(s.endpoint->Refused(), 1u);
  EXPECT_EQ(s.endpoint->Clients(), PrometheusEndpoint::kMaxClients);
  // Nothing came from them within the time: each is closed (at its own
  // time; they came a little apart), and the next client is served.
  for (int i = 0; i < 8; ++i) s.Step(PrometheusEndpoint::kClientTimeoutUs + 1);
  EXPECT_EQ(s.endpoint->Clients(), 0u);
  for (FakePeer* peer : silent) EXPECT_TRUE(peer->ProgramClosed());
  EXPECT_EQ(StatusLine(s.Client("GET /metrics HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(PrometheusEndpoint, AClientThatNeverTakesItsAnswerIsClosedInTime) {
  Served s;
  FakePeer* peer = s.net.ConnectClient("127.0.0.1", 9502);
  peer->Wire().sendRoom = 10;  // takes 10 bytes, then nothing more
  peer->Send("GET /metrics HTTP/1.1\r\n\r\n");
  // The first step accepts; the second answers and gets 10 bytes out, so the client stays with the
  // rest unsent.
  s.Step();
  s.Step();
  EXPECT_EQ(s.endpoint->Clients(), 1u);
  EXPECT_FALSE(peer->ProgramClosed());
  // The deadline runs from the answer and not from the connect, and the step waits right up to it.
  s.Step(PrometheusEndpoint::kClientTimeoutUs + 1);
  EXPECT_EQ(s.endpoint->Clients(), 0u);
  EXPECT_TRUE(peer->ProgramClosed());
}

}  // namespace
}  // namespace quorvant
