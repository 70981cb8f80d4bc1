// HTTP/1.x request heads, read within a bound, and the server's responses.
#include "outputs/http_request.h"

#include <algorithm>

namespace quorvant {

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// A visible character of a request target (no blank, no control).
bool IsTargetChar(char c) { return c > 0x20 && c < 0x7F; }

// The lines of the head, each without its CR LF (or lone LF).
bool NextLine(std::string_view& rest, std::string_view& line) {
  const size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return false;
  line = rest.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(lf + 1);
  return true;
}

}  // namespace

HttpRequestHead ParseRequestHead(std::string_view bytes, size_t limit) {
  HttpRequestHead head;
  const std::string_view within = bytes.substr(0, limit);
  // The head ends at the first empty line: "\r\n\r\n" or, as servers allow,
  // "\n\n" and the mixed forms.
  size_t end = std::string_view::npos;
  for (size_t i = within.find('\n'); i != std::string_view::npos; i = within.find('\n', i + 1)) {
    size_t next = i + 1;
    if (next < within.size() && within[next] == '\r') ++next;
    if (next < within.size() && within[next] == '\n') {
      end = next + 1;
      break;
    }
  }
  if (end == std::string_view::npos) {
    head.status = bytes.size() >= limit ? HttpRequestHead::kTooLarge : HttpRequestHead::kIncomplete;
    return head;
  }
  head.status = HttpRequestHead::kBad;
  std::string_view rest = within.substr(0, end), line;
  // Blank lines before the request line are to be ignored.
  do {
    if (!NextLine(rest, line)) return head;
  } while (line.empty() && !rest.empty());
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return head;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  // Only the origin form of a target ("/metrics?x") is served here.
  if (!IsToken(method) || target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), IsTargetChar) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return head;
  for (;;) {
    if (!NextLine(rest, line)) return head;
    if (line.empty()) break;
    // A folded line (starting with a blank) is refused, as is a name that
    // is not a token.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return head;
  }
  head.status = HttpRequestHead::kComplete;
  head.method = method;
  head.path = target.substr(0, target.find('?'));
  head.length = end;
  return head;
}

std::string HttpResponse(int status, std::string_view reason, std::string_view contentType,
                         std::string_view body, bool withBody) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (withBody) out += body;
  return out;
}

}  // namespace quorvant
