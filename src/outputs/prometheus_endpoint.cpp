// The scrape endpoint's clients, served in the program's waits.
#include "outputs/prometheus_endpoint.h"

#include <charconv>

#include "outputs/http_request.h"

namespace quorvant {

namespace {

constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";

// The whole text must be digits: from_chars stops at the x of "9502x", so done.ptr falls short of
// the end and the text is refused. "65536" parses and then fails the range test.
std::optional<uint16_t> PortOf(std::string_view text) {
  unsigned port = 0;
  const auto done = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || done.ec != std::errc() || done.ptr != text.data() + text.size() ||
      port < 1 || port > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(port);
}

// A dotted IPv4 address, four numbers 0-255.
bool IsIpv4(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned n = 0;
    const auto done = std::from_chars(part.data(), part.data() + part.size(), n);
    // A part with a non-digit leaves done.ptr short of its end. One too long for an unsigned is
    // caught by the length test, so done.ec need not be looked at.
    if (part.empty() || part.size() > 3 || done.ptr != part.data() + part.size() || n > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

// Splits at the last colon, so "[::1]:9502" gives the host "[::1]", which is not IPv4 and is
// refused. Without a colon the whole text is the port and the default host stays; ":9502" has an
// empty host and fails.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress at;
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    at.host = std::string(text.substr(0, colon));
    if (!IsIpv4(at.host)) return std::nullopt;
    text.remove_prefix(colon + 1);
  }
  auto port = PortOf(text);
  if (!port) return std::nullopt;
  at.port = *port;
  return at;
}

PrometheusEndpoint::PrometheusEndpoint(std::unique_ptr<Listener> listener, Clock& clock,
                                       OutputsOf outputs)
    : listener_(std::move(listener)), clock_(clock), outputs_(std::move(outputs)) {}

PrometheusEndpoint::~PrometheusEndpoint() = default;

// The order is a contract with Serve: item 0 is the listener and item k + 1 belongs to
// clients_[k]. A client is waited on for reading until it is answered, then for writing while
// bytes are left.
void PrometheusEndpoint::AddItems(std::vector<WaitItem>& items) {
  items.push_back(WaitItem{.what = listener_.get(), .read = true});
  for (const auto& c : clients_)
    items.push_back(WaitItem{.what = c->stream.get(), .read = !c->answered,
                             .write = c->answered && c->stream->Unsent() > 0});
}

// With no clients the result is INT64_MAX, meaning that nothing here is due.
int64_t PrometheusEndpoint::DueUs() const {
  int64_t due = INT64_MAX;
  for (const auto& c : clients_) due = std::min(due, c->sinceUs + kClientTimeoutUs);
  return due;
}

// Clients are stepped before new ones are accepted, so the positions still match the items, and a
// client that finishes now frees its place for one accepted in the same call.
void PrometheusEndpoint::Serve(std::span<const WaitItem> items) {
  const int64_t now = clock_.MonotonicUs();
  // The items are the listener's, then one a client in the order of AddItems;
  // clients that came after it was called have none yet.
  std::vector<std::unique_ptr<Client>> kept;
  for (size_t k = 0; k < clients_.size(); ++k) {
    const WaitItem none{};
    const WaitItem& item = k + 1 < items.size() ? items[k + 1] : none;
    if (Step(*clients_[k], item, now)) kept.push_back(std::move(clients_[k]));
  }
  clients_ = std::move(kept);
  if (!items.empty() && items[0].readable) Accept(now);
}

void PrometheusEndpoint::Accept(int64_t nowUs) {
  // A few at each look, so that a flood of connects cannot hold the wait.
  for (int n = 0; n < 16; ++n) {
    std::unique_ptr<Stream> stream = listener_->Accept();
    if (!stream) return;
    // A refused client never enters clients_; its stream is destroyed at the end of this pass, so
    // the 503 gets a single Send and no later Flush.
    if (clients_.size() >= kMaxClients) {
      ++refused_;
      stream->Send(HttpResponse(503, "Service Unavailable", kPlainType, "busy\n"));
      continue;  // closed as it goes
    }
    auto c = std::make_unique<Client>();
    c->stream = std::move(stream);
    c->sinceUs = nowUs;
    clients_.push_back(std::move(c));
  }
}

// Moves one client on by reading its head, answering, then flushing; one call can do all three.
// Once it returns false, Serve drops the client and with it the stream.
bool PrometheusEndpoint::Step(Client& c, const WaitItem& item, int64_t nowUs) {
  Stream& s = *c.stream;
  if (!c.answered && (item.readable || s.Holds())) {
    // The limit is 8193 bytes with nothing held and 1 once 8192 are held. The byte past kMaxHead
    // lets a head that is too long be told from one still incomplete.
    s.Receive(c.in, kMaxHead + 1 - std::min(c.in.size(), kMaxHead));
    const HttpRequestHead head = ParseRequestHead(c.in, kMaxHead);
    // The peer has ended its side, so the head can never become whole.
    if (head.status == HttpRequestHead::kIncomplete && s.Ended()) return false;
    if (head.status != HttpRequestHead::kIncomplete) {
      std::string response;
      if (head.status == HttpRequestHead::kTooLarge)
        response = HttpResponse(431, "Request Header Fields Too Large", kPlainType,
                                "request head too large\n");
      else if (head.status == HttpRequestHead::kBad)
        response = HttpResponse(400, "Bad Request", kPlainType, "bad request\n");
      else
        response = Answer(std::string_view(c.in).substr(0, head.length));
      // Freed only now, because Answer works on a view into c.in. Nothing more is read from this
      // client once answered is set.
      c.in.clear();
      c.in.shrink_to_fit();
      c.answered = true;
      c.sinceUs = nowUs;  // the time to take the answer starts now
      if (!s.Send(response)) return false;
    }
  }
  if (c.answered) {
    if (!s.Flush() || (s.Ended() && s.Unsent() > 0)) return false;
    if (s.Unsent() == 0) return false;  // answered whole: closed
  }
  // At exactly kClientTimeoutUs the client goes, which matches DueUs: a wait that ends on the due
  // time closes it without another round.
  return nowUs - c.sinceUs < kClientTimeoutUs;
}

// Parses the head again, cut to its length, for the path and method. The path is tested first, so
// DELETE on another path gets 404 and not 405.
std::string PrometheusEndpoint::Answer(std::string_view bytes) {
  const HttpRequestHead head = ParseRequestHead(bytes, kMaxHead);
  if (head.path != "/metrics")
    return HttpResponse(404, "Not Found", kPlainType, "not found; the metrics are at /metrics\n",
                        head.method != "HEAD");
  if (head.method != "GET" && head.method != "HEAD")
    return HttpResponse(405, "Method Not Allowed", kPlainType, "GET only\n");
  ++scrapes_;
  // outputs_ may be an empty function, which would throw if called; the exposition then has no
  // output counters.
  const std::vector<OutputCounters> outputs = outputs_ ? outputs_() : std::vector<OutputCounters>{};
  return HttpResponse(200, "OK", kMetricsType, book_.Render(outputs), head.method == "GET");
}

}  // namespace quorvant
