// Request heads from any client: any bytes are read within the bound and
// without reading past them, and what is taken keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "outputs/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kLimit = 512;
  const HttpRequestHead head = ParseRequestHead(bytes, kLimit);
  switch (head.status) {
    case HttpRequestHead::kComplete:
      if (head.length > kLimit || head.length > size || head.method.empty() ||
          head.path.empty() || head.path.find_first_of(" ?\r\n") != std::string_view::npos)
        std::abort();
      // The same head alone reads the same.
      if (ParseRequestHead(bytes.substr(0, head.length), kLimit).path != head.path) std::abort();
      break;
    case HttpRequestHead::kIncomplete:
      if (size >= kLimit) std::abort();
      break;
    case HttpRequestHead::kTooLarge:
      if (size < kLimit) std::abort();
      break;
    case HttpRequestHead::kBad:
      break;
  }
  return 0;
}
