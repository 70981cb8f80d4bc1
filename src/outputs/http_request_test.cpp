/*
 * Checks ParseRequestHead over complete, partial, malformed and oversized heads, and HttpResponse
 * by its exact bytes. Both are pure functions of their arguments, so the cases share no state and
 * need no socket.
 */
#include "outputs/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvant {
namespace {

// A head that is not complete must come back with empty method and path: the parser fills them
// only after every header line has passed.
TEST(HttpRequestHead, TakesTheRequestLineAndChecksTheRest) {
  using S = HttpRequestHead;
  // Among the bad ones, "GET  /metrics" has two blanks, so the target between them is empty, and "
  // folded" fails because it has no colon.
  struct Case {
    std::string bytes;
    S::Status status;
    std::string method, path;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", S::kComplete, "GET", "/metrics"},
      {"GET /metrics?a=b HTTP/1.0\n\n", S::kComplete, "GET", "/metrics"},
      {"\r\nHEAD / HTTP/1.1\r\n\r\n", S::kComplete, "HEAD", "/"},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n", S::kIncomplete, "", ""},
      {"", S::kIncomplete, "", ""},
      {"GET /metrics HTTP/2.0\r\n\r\n", S::kBad, "", ""},
      {"GET  /metrics HTTP/1.1\r\n\r\n", S::kBad, "", ""},
      {"G(T /metrics HTTP/1.1\r\n\r\n", S::kBad, "", ""},
      {"GET /met\x01rics HTTP/1.1\r\n\r\n", S::kBad, "", ""},
      {"GET ?metrics HTTP/1.1\r\n\r\n", S::kBad, "", ""},
      {"OPTIONS * HTTP/1.1\r\n\r\n", S::kBad, "", ""},
      {"GET /metrics HTTP/1.1\r\nno colon\r\n\r\n", S::kBad, "", ""},
      {"GET /metrics HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", S::kBad, "", ""},
      {"GET /metrics HTTP/1.1\r\n: empty name\r\n\r\n", S::kBad, "", ""},
  };
  for (const Case& c : cases) {
    // The limit of 8192 is far above each case, so an unfinished head here is kIncomplete and not
    // kTooLarge.
    const HttpRequestHead head = ParseRequestHead(c.bytes, 8192);
    EXPECT_EQ(head.status, c.status) << c.bytes;
    EXPECT_EQ(head.method, c.method) << c.bytes;
    EXPECT_EQ(head.path, c.path) << c.bytes;
  }
}

TEST(HttpRequestHead, IsBoundedInSize) {
  const std::string line = "GET /metrics HTTP/1.1\r\n";
  const std::string fill = "X-Fill: " + std::string(100, 'a') + "\r\n";
  // 23 bytes of request line, 110 of filler and 2 of empty line make 135.
  std::string head = line + fill + "\r\n";
  // The whole head with its empty line fits exactly, or not by one byte.
  EXPECT_EQ(ParseRequestHead(head, head.size()).status, HttpRequestHead::kComplete);
  EXPECT_EQ(ParseRequestHead(head, head.size()).length, head.size());
  // With a limit of 134 the last LF is cut off, so no empty line is found although the bytes hold
  // one.
  EXPECT_EQ(ParseRequestHead(head, head.size() - 1).status, HttpRequestHead::kTooLarge);
  // Without its end, it is incomplete until the bound is reached.
  const std::string open = line + fill;
  // The 133 bytes are below a limit of 134, so one more byte could still come; at a limit of 133
  // there is no room left.
  EXPECT_EQ(ParseRequestHead(open, open.size() + 1).status, HttpRequestHead::kIncomplete);
  EXPECT_EQ(ParseRequestHead(open, open.size()).status, HttpRequestHead::kTooLarge);
}

TEST(HttpResponse, CountsItsBodyAndLeavesItOutForHead) {
  EXPECT_EQ(HttpResponse(404, "Not Found", "text/plain", "nope\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
            "Connection: close\r\n\r\nnope\n");
  // The length stays 3 with the body left out, since Content-Length is taken from `body` and not
  // from what is sent.
  EXPECT_EQ(HttpResponse(200, "OK", "text/plain", "abc", false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
            "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace quorvant
