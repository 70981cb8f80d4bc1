// The in-memory network of the tests.
#include "testing/fake_network.h"

#include "testing/fake_wait.h"
#include "testing/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvant::testing {

namespace {

// Moves the bytes whose time has come to the program's side.
void Deliver(FakeWire& wire, int64_t now) {
  // The queue is in time order, so the loop can stop at the first entry still ahead of `now`.
  // Bytes due exactly at `now` are delivered.
  while (!wire.scheduled.empty() && wire.scheduled.front().first <= now) {
    wire.toProgram += wire.scheduled.front().second;
    wire.scheduled.pop_front();
  }
}

class FakeStream : public Stream, public Foreseen {
 public:
  FakeStream(std::shared_ptr<FakeWire> wire, FakePeer* peer, FakeClock& clock, std::string name)
      : wire_(std::move(wire)), peer_(peer), clock_(clock), name_(std::move(name)) {}
  // The peer shares the wire, so a test can still ask it about the close after this stream is
  // gone.
  ~FakeStream() override { wire_->programClosed = true; }

  // Sends what the wire has room for and keeps the rest for Flush, still returning true. With
  // nothing unsent and room for 4, a send of 10 bytes puts 4 on the wire, keeps 6 and leaves room
  // 0.
  bool Send(std::string_view bytes) override {
    if (Ended()) return false;
    size_t now = std::min(bytes.size(), wire_->sendRoom);
    // SIZE_MAX means no limit, so it is not counted down.
    if (wire_->sendRoom != SIZE_MAX) wire_->sendRoom -= now;
    unsent_.append(bytes.substr(now));
    // Handing over comes last, because it runs the test's onReceive, which may change the wire;
    // the room and the unsent rest are settled by then.
    Take(bytes.substr(0, now));
    return true;
  }
  bool Flush() override {
    if (Ended()) return false;
    size_t now = std::min(unsent_.size(), wire_->sendRoom);
    if (wire_->sendRoom != SIZE_MAX) wire_->sendRoom -= now;
    std::string part = unsent_.substr(0, now);
    unsent_.erase(0, now);
    Take(part);
    return true;
  }
  size_t Unsent() const override { return unsent_.size(); }
  size_t Receive(std::string& into, size_t max) override {
    // Due bytes are moved even on a reset stream, but the check that follows keeps them from the
    // program.
    Deliver(*wire_, clock_.MonotonicUs());
    if (IsReset()) return 0;
    size_t n = std::min(max, wire_->toProgram.size());
    into.append(wire_->toProgram, 0, n);
    wire_->toProgram.erase(0, n);
    return n;
  }
  bool Ended() override {
    Deliver(*wire_, clock_.MonotonicUs());
    // A peer's close counts only once the last byte has arrived and been received; a reset ends
    // the stream at once, whatever is left.
    return IsReset() ||
           (wire_->peerClosed && wire_->scheduled.empty() && wire_->toProgram.empty());
  }
  NetError Error() const override {
    return wire_->peerClosed || IsReset() ? NetError::kClosed : NetError::kNone;
  }
  std::string PeerName() const override { return name_; }

  // Ready for a wait: bytes there, or the end.
  bool Readable() {
    Deliver(*wire_, clock_.MonotonicUs());
    return !wire_->toProgram.empty() || wire_->peerClosed || IsReset();
  }
  // A reset stream is ready for a write that then fails, as a host's is.
  bool Writable() const { return wire_->sendRoom > 0 || IsReset(); }
  // The next moment something happens on the wire.
  int64_t NextChangeUs() const override {
    int64_t next = wire_->scheduled.empty() ? INT64_MAX : wire_->scheduled.front().first;
    // A reset already past is no coming change, so it is left out. At 1000, with bytes due at 5000
    // and a reset at 3000, the answer is 3000.
    if (!IsReset()) next = std::min(next, wire_->resetAt);
    return next;
  }

 private:
  bool IsReset() const { return clock_.MonotonicUs() >= wire_->resetAt; }
  void Take(std::string_view bytes) {
    // A Flush that moves nothing must not call the test's onReceive.
    if (bytes.empty()) return;
    wire_->fromProgram.append(bytes);
    if (peer_ && peer_->onReceive) peer_->onReceive(*peer_, wire_->fromProgram);
  }

  std::shared_ptr<FakeWire> wire_;
  // Not owned: the network's `peers` must keep the peer for as long as this stream sends. It is
  // null when Accept finds no peer for the wire.
  FakePeer* peer_;
  FakeClock& clock_;
  std::string name_;
  std::string unsent_;
};

}  // namespace

// Clients come when a test connects them, never by the clock.
class FakeListener : public Listener, public Foreseen {
 public:
  FakeListener(FakeNetwork& net, std::string key) : net_(net), key_(std::move(key)) {
    // The network holds a plain pointer to this queue, so the listener must take itself off the
    // map when it dies, and the network must outlive it.
    net_.listening_[key_] = &waiting_;
  }
  ~FakeListener() override { net_.listening_.erase(key_); }
  std::unique_ptr<Stream> Accept() override {
    if (waiting_.empty()) return nullptr;
    auto wire = waiting_.front();
    waiting_.pop_front();
    FakePeer* peer = nullptr;
    // The queue carries only wires; the peer is found as the one holding the same wire, so that
    // its onReceive hears this stream.
    for (auto& p : net_.peers)
      if (&p->Wire() == wire.get()) peer = p.get();
    return std::make_unique<FakeStream>(wire, peer, net_.clock_, "client");
  }
  bool Readable() const { return !waiting_.empty(); }
  int64_t NextChangeUs() const override { return INT64_MAX; }

 private:
  FakeNetwork& net_;
  std::string key_;
  std::deque<std::shared_ptr<FakeWire>> waiting_;
};

void FakePeer::Send(std::string_view bytes, int64_t afterUs) {
  const int64_t at = clock_.MonotonicUs() + afterUs;
  auto& s = wire_->scheduled;
  // Most bytes are sent in time order: they go at the end.
  if (s.empty() || s.back().first <= at) {
    s.emplace_back(at, std::string(bytes));
    return;
  }
  // upper_bound puts the new bytes behind those due at the same moment, which keeps them in
  // sending order. With 1000 and 3000 queued, bytes for 2000 go between them.
  auto pos = std::upper_bound(s.begin(), s.end(), at,
                              [](int64_t t, const auto& p) { return t < p.first; });
  s.emplace(pos, at, std::string(bytes));
}

void FakePeer::Reset(int64_t afterUs) { wire_->resetAt = clock_.MonotonicUs() + afterUs; }

std::unique_ptr<Stream> FakeNetwork::Connect(const std::string& host, uint16_t port,
                                             const ConnectOptions&, NetError& error) {
  const std::string key = Key(host, port);
  // Recorded before the lookup, so refused attempts are listed too.
  connects.push_back(key);
  auto it = endpoints_.find(key);
  error = it == endpoints_.end() ? NetError::kRefused : it->second;
  if (error != NetError::kNone) return nullptr;
  auto wire = std::make_shared<FakeWire>();
  peers.push_back(std::make_unique<FakePeer>(wire, clock_));
  FakePeer* peer = peers.back().get();
  // Runs before the program has its stream, so an onReceive set here hears the very first bytes
  // sent.
  if (onConnect) onConnect(*peer);
  return std::make_unique<FakeStream>(wire, peer, clock_, key);
}

std::unique_ptr<Listener> FakeNetwork::Listen(const std::string& address, uint16_t port,
                                              const ListenOptions&, NetError& error) {
  const std::string key = Key(address, port);
  auto refused = listenErrors_.find(key);
  error = refused != listenErrors_.end() ? refused->second : NetError::kNone;
  // A key already listened on wins over an error the test has set. It also keeps each key to one
  // listener, which the erase in the listener's destructor relies on.
  if (listening_.count(key)) error = NetError::kAddressInUse;
  if (error != NetError::kNone) return nullptr;
  // Creating the listener registers it, so a client connected from onListen already finds it.
  auto listener = std::make_unique<FakeListener>(*this, key);
  if (onListen) onListen(address, port);
  return listener;
}

// The wire waits in the listener's queue until Accept takes it. The test may send through the
// returned peer before that; the bytes stay on the wire.
FakePeer* FakeNetwork::ConnectClient(const std::string& host, uint16_t port) {
  auto it = listening_.find(Key(host, port));
  if (it == listening_.end()) return nullptr;
  auto wire = std::make_shared<FakeWire>();
  peers.push_back(std::make_unique<FakePeer>(wire, clock_));
  it->second->push_back(wire);
  return peers.back().get();
}

// Looks at the items once and returns if one is ready; otherwise moves the clock a single step and
// looks again, so that the flags describe the new moment. The caller learns the outcome from the
// items alone, and none may be ready after a timeout.
void FakeNetwork::Wait(std::span<WaitItem> items, int64_t timeoutUs) {
  auto look = [&] {
    bool any = false;
    for (WaitItem& item : items) {
      item.readable = item.writable = false;
      if (auto* s = CastOf<FakeStream>(item.what)) {
        item.readable = item.read && s->Readable();
        item.writable = item.write && s->Writable();
      } else if (auto* l = CastOf<FakeListener>(item.what)) {
        item.readable = item.read && l->Readable();
      }
      any = any || item.readable || item.writable;
    }
    // MarkHeld stands first so that it runs even when a stream or listener is ready; the other way
    // round, || would skip it.
    return MarkHeld(items) || any;
  };
  if (look()) {
    // Waits that return at once, on end, while time stands still: the
    // program spins on something it never deals with.
    if (++busyWaits_ > kBusyWaitLimit) {
      std::fprintf(stderr, "FakeNetwork: %d waits in a row returned at once\n", kBusyWaitLimit);
      std::abort();
    }
    return;
  }
  // Only an unbroken row of instant returns counts towards the limit.
  busyWaits_ = 0;
  const int64_t now = clock_.MonotonicUs();
  const int64_t next = NextChangeUs(items, now);
  // At 1000 with a timeout of 500, a change at 1200 moves the clock by 200, and one at 5000 by the
  // full 500. A change already due gives 0, as the clock must not go back.
  clock_.AdvanceUs(next <= now + timeoutUs ? std::max<int64_t>(0, next - now) : timeoutUs);
  look();
}

}  // namespace quorvant::testing
