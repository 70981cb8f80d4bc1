// The head of an HTTP/1.x request as a small server reads it: bounded in
// size, the request line taken apart, the header lines only checked for
// their form (the server needs none of their values). A pure function of
// the bytes that came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvant {

struct HttpRequestHead {
  enum Status {
    kIncomplete,  // no empty line yet, and still room for one
    kComplete,
    kTooLarge,    // no end of the head within the limit
    kBad,         // not an HTTP/1.x request head
  };
  Status status = kIncomplete;
  std::string method;
  std::string path;   // the target up to a '?'
  size_t length = 0;  // of the head with its empty line (kComplete)
};

// Reads a request head from the start of `bytes`; a head longer than
// `limit` bytes (its empty line included) is too large.
HttpRequestHead ParseRequestHead(std::string_view bytes, size_t limit);

// A whole response that closes the connection: status line, Content-Type,
// Content-Length, Connection: close, then `body` (left out for a HEAD).
std::string HttpResponse(int status, std::string_view reason, std::string_view contentType,
                         std::string_view body, bool withBody = true);

}  // namespace quorvant
