// The slave's side of Modbus TCP: the clients of one listener, many at once,
// served in turn. Every client's buffers are bounded: at most two requests
// wait in its input, and while it has not taken its answers its further
// requests wait in the host's buffers, so a client that never reads can
// neither stall the others nor grow memory. A client that breaks the framing
// (a protocol id other than 0, a length outside 2..254) is disconnected.
// Over TLS every client first passes a handshake, stepped in the same loop
// and bounded by the timeout, with a certificate signed by the CA; its role
// decides which function codes it may use, others are answered with
// exception 1. A client in its handshake counts against the clients.
#include <algorithm>
#include <map>
#include <vector>

#include "modbus/exchange/client.h"
#include "modbus/exchange/slave.h"
#include "modbus/link/receive.h"
#include "modbus/link/tcp_link.h"
#include "modbus/link/tls_setup.h"
#include "modbus/wire/frame_length.h"
#include "shell/report.h"
#include "sys/file_io.h"

namespace quorvant {

namespace {

constexpr size_t kMaxClients = 128;
constexpr size_t kMaxUnsent = 4096;
// After a failed accept (no descriptor left) the listener is left alone until
// a client leaves or this time has passed: the client stays in the queue,
// and the listener, still readable, would otherwise wake every wait at once.
constexpr int64_t kAcceptBackOffUs = 250'000;

// Every rule of the framing: its extents, its caps, its frames.
const Codec& Mbap() { return CodecOf(Framing::kTcp); }

struct Client {
  std::unique_ptr<Stream> stream;
  TlsStream* tls = nullptr;  // the stream, when it is a TLS stream
  int64_t handshakeStart = 0;
  FunctionRights rights;  // over TLS: what its role may use
  std::string input;
  int64_t lastActive = 0;
  bool closing = false;  // ended or disconnected: it goes at the next wait
};

class TcpSource : public RequestSource {
 public:
  TcpSource(std::unique_ptr<Listener> listener, std::unique_ptr<TlsContext> tls,
            std::map<std::string, FunctionRights> roles)
      : listener_(std::move(listener)), tls_(std::move(tls)), roles_(std::move(roles)) {}

  Framing framing() const override { return Framing::kTcp; }

  // Unit 0 and 255 mean "whoever listens here" to a Modbus TCP client.
  bool Addressed(uint8_t unit, int32_t ownUid) const override {
    return unit == ownUid || unit == 0 || unit == 255;
  }

  std::optional<std::string> Next(Context& ctx) override {
    EscWatch esc;
    for (;;) {
      if (std::optional<std::string> frame = TakeFrame()) {
        ++requests_;
        for (char c : *frame) EchoReceived(ctx, static_cast<uint8_t>(c));
        if (EchoShown(ctx)) ctx.console.NewLine();
        ctx.traffic.Record(Traffic::kReceived, Where(*current_), Framing::kTcp,
                           FrameRole::kRequest, *frame);
        // A function the client's role may not use is refused here, before
        // it is answered or forwarded.
        const uint8_t function = static_cast<uint8_t>((*frame)[7]);
        if (tls_ && !current_->rights.test(function)) {
          ++refusedRequests_;
          AnswerClient(ctx, *current_, currentTransaction_, static_cast<uint8_t>((*frame)[6]),
                       {static_cast<uint8_t>(function | kExceptionFlag), 1});
          continue;
        }
        return frame;
      }
      if (esc.Pressed(ctx)) return std::nullopt;
      WaitAndRead(ctx);
    }
  }

  void Answer(Context& ctx, uint8_t unit, const std::vector<uint8_t>& pdu) override {
    if (current_ == nullptr) return;
    AnswerClient(ctx, *current_, currentTransaction_, unit, pdu);
  }

  void Finish(Context& ctx) override {
    ctx.console.Write(ctx.Text(kTcp11) + std::to_string(requests_));
    ctx.console.Write(ctx.Text(kTcp12) + std::to_string(exceptions_));
    if (!tls_) {
      ctx.console.WriteLine(ctx.Text(kTcp13) + std::to_string(accepted_));
      return;
    }
    ctx.console.Write(ctx.Text(kTcp13) + std::to_string(accepted_));
    ctx.console.Write(ctx.Text(kTls25) + std::to_string(refusedHandshakes_));
    ctx.console.WriteLine(ctx.Text(kTls26) + std::to_string(refusedRequests_));
  }

 private:
  // The peer, marked when the frames go inside TLS.
  std::string Where(const Client& c) const {
    return tls_ ? "tls " + c.stream->PeerName() : c.stream->PeerName();
  }

  void AnswerClient(Context& ctx, Client& c, uint16_t transaction, uint8_t unit,
                    const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> message{unit};
    message.insert(message.end(), pdu.begin(), pdu.end());
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++exceptions_;
    // A client that has gone meanwhile is no transmitter to report: it goes
    // at the next wait.
    TcpLink link(*c.stream);
    SendOnLink(ctx, link, Mbap().frame(message, transaction),
               {Where(c), Framing::kTcp, FrameRole::kReply});
  }

  // The rights of a role; a client without one, or with a role the
  // settings do not name, has those of "default" (none when unset).
  FunctionRights RightsOf(const std::optional<std::string>& role) const {
    auto it = role ? roles_.find(*role) : roles_.end();
    if (it == roles_.end()) it = roles_.find("default");
    return it == roles_.end() ? FunctionRights() : it->second;
  }

  // A step of the handshake of a client that has not finished it; one that
  // fails or outlasts the timeout is dropped and counted.
  void StepHandshake(Client& c, const WaitItem& item, int64_t now, int64_t timeoutUs) {
    if (item.writable) c.stream->Flush();
    if ((item.readable || item.writable) && c.tls->Handshake()) {
      c.rights = RightsOf(c.tls->PeerRole());
      c.lastActive = now;
      return;
    }
    if (c.stream->Ended() || now - c.handshakeStart > timeoutUs) {
      ++refusedHandshakes_;
      c.closing = true;
    }
  }

  // A whole request waiting at a client that may be served now, taking turns.
  std::optional<std::string> TakeFrame() {
    for (size_t n = 0; n < clients_.size(); ++n) {
      const size_t i = (next_ + n) % clients_.size();
      Client& c = *clients_[i];
      if (!c.stream || c.stream->Unsent() > kMaxUnsent) continue;
      if (c.tls && !c.tls->HandshakeDone()) continue;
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

  void WaitAndRead(Context& ctx) {
    const int64_t timeoutUs = int64_t{ctx.settings.timeoutMs} * 1000;
    DropFinished();
    current_ = nullptr;
    std::vector<WaitItem> items;
    const bool resting = clients_.size() >= restingClients_ &&
                         ctx.clock.MonotonicUs() < restUntilUs_;
    items.push_back({listener_.get(), !resting, false});
    for (auto& c : clients_) {
      const bool read = !c->closing && c->input.size() < 2 * Mbap().requestCap &&
                        c->stream->Unsent() <= kMaxUnsent;
      items.push_back({c->stream.get(), read, c->stream->Unsent() > 0});
    }
    ctx.net.Wait(items, kKeyLookUs);
    const int64_t now = ctx.clock.MonotonicUs();
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& c = *clients_[i];
      const WaitItem& item = items[i + 1];
      if (c.tls && !c.tls->HandshakeDone()) {
        if (!c.closing) StepHandshake(c, item, now, timeoutUs);
        continue;
      }
      if (item.writable) c.stream->Flush();
      if (item.readable &&
          c.stream->Receive(c.input, 2 * Mbap().requestCap - c.input.size()) > 0)
        c.lastActive = now;
      if (c.stream->Ended()) c.closing = true;
    }
    if (items[0].readable) Accept(ctx, now);
  }

  void Accept(Context& ctx, int64_t now) {
    bool took = false;
    while (std::unique_ptr<Stream> stream = listener_->Accept()) {
      took = true;
      ++accepted_;
      if (clients_.size() >= kMaxClients) {
        // Room for the newcomer: the client that has been quiet the longest goes.
        auto idle = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
          return a->lastActive < b->lastActive;
        });
        clients_.erase(idle);
      }
      auto c = std::make_unique<Client>();
      if (tls_) {
        std::unique_ptr<TlsStream> secure = tls_->Server(std::move(stream));
        c->tls = secure.get();
        stream = std::move(secure);
      }
      c->stream = std::move(stream);
      c->lastActive = now;
      c->handshakeStart = now;
      clients_.push_back(std::move(c));
      saidNoDescriptor_ = false;
    }
    const int error = listener_->AcceptError();
    if (error == 0) return;
    // Said once until a client is taken again. The host takes a descriptor
    // before it looks for a client, so a failure right after taking one may
    // mean only that the queue is empty: that is not said.
    if (!saidNoDescriptor_ && !took) {
      Say(ctx, kDsk06, ErrorText(error) + ".");
      saidNoDescriptor_ = true;
    }
    restingClients_ = clients_.size();
    restUntilUs_ = now + kAcceptBackOffUs;
  }

  // Clients whose stream has ended go, with whatever requests they left: a
  // stream that has ended takes no answers. (One kept for its requests
  // would also hold a hung-up socket in every wait, which returns at once.)
  void DropFinished() {
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->closing; });
  }

  std::unique_ptr<Listener> listener_;
  std::unique_ptr<TlsContext> tls_;
  std::map<std::string, FunctionRights> roles_;
  std::vector<std::unique_ptr<Client>> clients_;
  size_t next_ = 0;
  Client* current_ = nullptr;
  uint16_t currentTransaction_ = 0;
  uint64_t requests_ = 0, exceptions_ = 0, accepted_ = 0;
  // The listener rests while no client has left since the failed accept
  // (as many as `restingClients_`) and `restUntilUs_` has not come.
  size_t restingClients_ = 0;
  int64_t restUntilUs_ = 0;
  bool saidNoDescriptor_ = false;
  uint64_t refusedHandshakes_ = 0, refusedRequests_ = 0;
};

}  // namespace

Listening MakeTcpSource(Context& ctx, const Endpoint& endpoint) {
  Listening result;
  result.where = EndpointName(endpoint);
  std::unique_ptr<TlsContext> secure;
  std::map<std::string, FunctionRights> roles;
  if (endpoint.kind == StreamKind::kTls) {
    std::optional<std::map<std::string, FunctionRights>> loaded = RolesOrReport(ctx);
    if (!loaded || !(secure = ServerTlsOrReport(ctx))) {
      result.settingsSaid = true;
      return result;
    }
    roles = std::move(*loaded);
  }
  std::unique_ptr<Listener> listener =
      ctx.net.Listen(endpoint.host, endpoint.port, ListenOptions{.kind = endpoint.kind},
                     result.error);
  if (listener)
    result.source =
        std::make_unique<TcpSource>(std::move(listener), std::move(secure), std::move(roles));
  return result;
}

void SayListening(Context& ctx, const Listening& listening) {
  if (listening.settingsSaid) return;
  if (listening.source) return Say(ctx, kTcp10, listening.where);
  if (listening.error == NetError::kAddressInUse ||
      listening.error == NetError::kAddressUnavailable)
    return SayNetError(ctx, listening.error, listening.where);
  Say(ctx, kTcp14, listening.where);
}

}  // namespace quorvant
