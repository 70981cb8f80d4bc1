// The clients of a Modbus TCP listener.
#include "modbus/link/served_clients.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "modbus/wire/codec.h"
#include "modbus/wire/frame_length.h"

namespace quorvant {

namespace {

constexpr size_t kMaxClients = 128;
// TLS clients in their handshake, beside the served ones.
constexpr size_t kMaxHandshakes = 256;
// Clients taken from the listener's queue in one go, so that a flood of
// connections cannot keep the others from being served meanwhile.
constexpr size_t kAcceptsAtOnce = 64;
constexpr size_t kMaxUnsent = 4096;
// After a failed accept (no descriptor left) the listener is left alone until
// a client leaves or this time has passed: the client stays in the queue,
// and the listener, still readable, would otherwise wake every wait at once.
constexpr int64_t kAcceptBackOffUs = 250'000;

// Every rule of the framing: its extents, its caps, its frames.
const Codec& Mbap() { return CodecOf(Framing::kTcp); }

// Why a handshake failed, as the listener tells it.
PeerRefusal RefusalOf(NetError error) {
  switch (error) {
    case NetError::kTlsNoClientCert: return PeerRefusal::kNoCertificate;
    case NetError::kTlsUnknownCa: return PeerRefusal::kUnknownCa;
    case NetError::kTlsBadDate: return PeerRefusal::kBadDate;
    case NetError::kTlsRevoked: return PeerRefusal::kRevoked;
    case NetError::kTlsCrlUnusable: return PeerRefusal::kNoRevocationList;
    case NetError::kTlsNotTls: return PeerRefusal::kNotTls;
    default: return PeerRefusal::kHandshake;
  }
}

}  // namespace

struct ServedClients::Client {
  std::unique_ptr<Stream> stream;
  TlsStream* tls = nullptr;  // the stream, when it is a TLS stream
  int64_t handshakeStart = 0;
  FunctionRights rights;  // over TLS: what its role may use
  std::optional<std::string> role;  // over TLS: the role of its certificate
  std::string input;
  int64_t lastActive = 0;
  bool closing = false;  // ended or disconnected: it goes at the next wait
  uint64_t id = 0;
  bool held = false;  // no request is taken meanwhile
};

ServedClients::ServedClients(std::unique_ptr<Listener> listener, std::unique_ptr<TlsContext> tls,
                             std::map<std::string, FunctionRights> roles, Waiter& waiter,
                             Clock& clock, int64_t handshakeTimeoutUs)
    : listener_(std::move(listener)),
      tls_(std::move(tls)),
      roles_(std::move(roles)),
      waiter_(waiter),
      clock_(clock),
      handshakeTimeoutUs_(handshakeTimeoutUs) {}

ServedClients::~ServedClients() = default;

std::string ServedClients::Where(const Client& c) const {
  return tls_ ? "tls " + c.stream->PeerName() : c.stream->PeerName();
}

std::string ServedClients::CurrentWhere() const {
  return current_ ? Where(*current_) : std::string();
}

const FunctionRights& ServedClients::CurrentRights() const {
  static const FunctionRights kNone;
  return current_ ? current_->rights : kNone;
}

void ServedClients::SendToCurrent(std::string_view frame) {
  if (current_ != nullptr && current_->stream) current_->stream->Send(frame);
}

uint64_t ServedClients::CurrentClient() const { return current_ ? current_->id : 0; }

void ServedClients::Hold(uint64_t client, bool held) {
  for (auto& c : clients_)
    if (c->id == client) c->held = held;
}

bool ServedClients::SendTo(uint64_t client, std::string_view frame) {
  for (auto& c : clients_)
    if (c->id == client && c->stream && !c->closing) return c->stream->Send(frame);
  return false;
}

std::optional<std::string> ServedClients::CurrentRole() const {
  return current_ ? current_->role : std::nullopt;
}

std::vector<RefusedPeer> ServedClients::TakeRefusals() { return std::exchange(refusals_, {}); }

std::optional<int> ServedClients::TakeAcceptFailure() {
  std::optional<int> failure = acceptFailure_;
  acceptFailure_.reset();
  return failure;
}

FunctionRights ServedClients::RightsOf(const std::optional<std::string>& role) const {
  // A client without a role, or with a role the settings do not name, has
  // those of "default" (none when unset).
  auto it = role ? roles_.find(*role) : roles_.end();
  if (it == roles_.end()) it = roles_.find("default");
  return it == roles_.end() ? FunctionRights() : it->second;
}

bool ServedClients::StepHandshake(Client& c, const WaitItem& item, int64_t now) {
  // A handshake that fails or outlasts the timeout drops its client.
  if (item.writable) c.stream->Flush();
  if ((item.readable || item.writable || c.tls->HandshakeDone()) && c.tls->Handshake()) {
    c.role = c.tls->PeerRole();
    c.rights = RightsOf(c.role);
    c.lastActive = now;
    return true;
  }
  const bool ended = c.stream->Ended();
  if (ended || now - c.handshakeStart > handshakeTimeoutUs_) {
    Refuse(c, ended ? RefusalOf(c.stream->Error()) : PeerRefusal::kTimedOut);
    c.closing = true;
  }
  return false;
}

void ServedClients::Refuse(const Client& c, PeerRefusal reason) {
  ++refusedHandshakes_;
  if (refusals_.size() < kMaxRefusals) refusals_.push_back({Where(c), reason, 0, {}});
}

void ServedClients::TakeFinished() {
  for (auto& c : handshakes_) {
    if (c->closing || !c->tls->HandshakeDone()) continue;
    if (clients_.size() < kMaxClients) {
      clients_.push_back(std::move(c));
    } else {
      Refuse(*c, PeerRefusal::kCrowded);  // every place is taken by a served client
      c.reset();
    }
  }
  std::erase_if(handshakes_, [](const std::unique_ptr<Client>& c) { return !c; });
}

std::optional<std::string> ServedClients::TakeFrame() {
  for (size_t n = 0; n < clients_.size(); ++n) {
    const size_t i = (next_ + n) % clients_.size();
    Client& c = *clients_[i];
    if (!c.stream || c.held || c.stream->Unsent() > kMaxUnsent) continue;
    FrameExtent e = Mbap().requestExtent(c.input);
    if (e.state == FrameExtent::kInvalid) {
      c.input.clear();
      c.closing = true;
      c.stream.reset();  // disconnected at once
      continue;
    }
    if (e.state != FrameExtent::kComplete || c.input.size() < e.length) continue;
    std::string frame = c.input.substr(0, e.length);
    c.input.erase(0, e.length);
    current_ = &c;
    currentTransaction_ = WordAt(frame, 0);
    next_ = i + 1;
    return frame;
  }
  return std::nullopt;
}

int64_t ServedClients::NextDueUs(int64_t now) const {
  int64_t due = now + kLongestWaitUs;
  for (const auto& c : handshakes_)
    if (!c->closing) due = std::min(due, c->handshakeStart + handshakeTimeoutUs_ + 1);
  if (restUntilUs_ > now) due = std::min(due, restUntilUs_);
  return due;
}

void ServedClients::WaitAndRead(std::span<WaitItem> also) {
  PrepareWait();
  const size_t own = items_.size();
  items_.insert(items_.end(), also.begin(), also.end());
  const int64_t before = clock_.MonotonicUs();
  waiter_.Wait(items_, std::max<int64_t>(0, NextDueUs(before) - before));
  items_.resize(own);
  TakeWaited();
}

void ServedClients::PrepareWait() {
  // Clients whose stream has ended go, with whatever requests they left: a
  // stream that has ended takes no answers. (One kept for its requests
  // would also hold a hung-up socket in every wait, which returns at once.)
  const auto gone = [](const std::unique_ptr<Client>& c) { return c->closing; };
  std::erase_if(clients_, gone);
  std::erase_if(handshakes_, gone);
  current_ = nullptr;
  items_.clear();
  const bool resting = Open() >= restingClients_ && clock_.MonotonicUs() < restUntilUs_;
  items_.push_back({listener_.get(), !resting, false});
  for (auto& c : clients_) {
    const bool read = !c->closing && c->input.size() < 2 * Mbap().requestCap &&
                      c->stream->Unsent() <= kMaxUnsent;
    items_.push_back({c->stream.get(), read, c->stream->Unsent() > 0});
  }
  for (auto& c : handshakes_) items_.push_back({c->stream.get(), true, c->stream->Unsent() > 0});
}

void ServedClients::TakeWaited() {
  const int64_t now = clock_.MonotonicUs();
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& c = *clients_[i];
    const WaitItem& item = items_[i + 1];
    // A stream that can no longer send goes, whatever it still holds: the
    // answers it owes never leave, and a TLS stream keeps decrypted
    // requests that it would otherwise be polled for again at once.
    if (item.writable && !c.stream->Flush()) c.closing = true;
    if (item.readable &&
        c.stream->Receive(c.input, 2 * Mbap().requestCap - c.input.size()) > 0)
      c.lastActive = now;
    if (c.stream->Ended()) c.closing = true;
  }
  bool finished = false;
  for (size_t i = 0; i < handshakes_.size(); ++i)
    if (StepHandshake(*handshakes_[i], items_[1 + clients_.size() + i], now)) finished = true;
  if (finished) TakeFinished();
  if (items_[0].readable) Accept(now);
}

void ServedClients::AddPlain(std::unique_ptr<Stream> stream, int64_t now) {
  if (clients_.size() >= kMaxClients) {
    // Room for the newcomer: the client that has been quiet the longest goes.
    auto idle = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
      return a->lastActive < b->lastActive;
    });
    clients_.erase(idle);
  }
  auto c = std::make_unique<Client>();
  c->stream = std::move(stream);
  c->lastActive = now;
  c->id = nextId_++;
  clients_.push_back(std::move(c));
}

void ServedClients::AddSecure(std::unique_ptr<Stream> stream, int64_t now) {
  auto c = std::make_unique<Client>();
  std::unique_ptr<TlsStream> secure = tls_->Server(std::move(stream));
  c->tls = secure.get();
  c->stream = std::move(secure);
  c->handshakeStart = now;
  c->id = nextId_++;
  // Its ClientHello may be there already: then it has said something.
  c->tls->Handshake();
  if (c->stream->Ended()) {
    Refuse(*c, RefusalOf(c->stream->Error()));
    return;
  }
  std::erase_if(handshakes_, [](const std::unique_ptr<Client>& h) { return h->closing; });
  if (handshakes_.size() >= kMaxHandshakes) {
    // Room for the newcomer: a handshake whose time is up goes first, then
    // the one that has sent the fewest bytes, the oldest of those.
    auto key = [&](const std::unique_ptr<Client>& h) {
      const bool late = now - h->handshakeStart > handshakeTimeoutUs_;
      return std::make_tuple(!late, h->tls->ReceivedBytes(), h->handshakeStart);
    };
    auto out = std::min_element(handshakes_.begin(), handshakes_.end(),
                                [&](auto& a, auto& b) { return key(a) < key(b); });
    Refuse(**out, std::get<0>(key(*out)) ? PeerRefusal::kCrowded : PeerRefusal::kTimedOut);
    handshakes_.erase(out);
  }
  handshakes_.push_back(std::move(c));
}

void ServedClients::Accept(int64_t now) {
  bool took = false;
  for (size_t n = 0; n < kAcceptsAtOnce; ++n) {
    std::unique_ptr<Stream> stream = listener_->Accept();
    if (!stream) break;
    took = true;
    ++accepted_;
    if (tls_)
      AddSecure(std::move(stream), now);
    else
      AddPlain(std::move(stream), now);
    saidNoDescriptor_ = false;
  }
  const int error = listener_->AcceptError();
  if (error == 0) return;
  // Told once until a client is taken again. The host takes a descriptor
  // before it looks for a client, so a failure right after taking one may
  // mean only that the queue is empty: that is not told.
  if (!saidNoDescriptor_ && !took) {
    acceptFailure_ = error;
    saidNoDescriptor_ = true;
  }
  restingClients_ = Open();
  restUntilUs_ = now + kAcceptBackOffUs;
}

}  // namespace quorvant
