// The slave's side of Modbus TCP: the clients of one listener, many at once,
// served in turn. Every client's buffers are bounded: at most two requests
// wait in its input, and while it has not taken its answers its further
// requests wait in the host's buffers, so a client that never reads can
// neither stall the others nor grow memory. A client that breaks the framing
// (a protocol id other than 0, a length outside 2..254) is disconnected.
#include <algorithm>
#include <vector>

#include "modbus/exchange/client.h"
#include "modbus/exchange/slave.h"
#include "modbus/link/receive.h"
#include "modbus/link/tcp_link.h"
#include "modbus/wire/frame_length.h"
#include "shell/report.h"

namespace quorvant {

namespace {

constexpr size_t kMaxClients = 128;
constexpr size_t kMaxUnsent = 4096;

// Every rule of the framing: its extents, its caps, its frames.
const Codec& Mbap() { return CodecOf(Framing::kTcp); }

struct Client {
  std::unique_ptr<Stream> stream;
  std::string input;
  int64_t lastActive = 0;
  bool closing = false;  // ended or disconnected: it goes at the next wait
};

class TcpSource : public RequestSource {
 public:
  explicit TcpSource(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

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
        ctx.traffic.Record(Traffic::kReceived, current_->stream->PeerName(), Framing::kTcp,
                           FrameRole::kRequest, *frame);
        return frame;
      }
      if (esc.Pressed(ctx)) return std::nullopt;
      WaitAndRead(ctx);
    }
  }

  void Answer(Context& ctx, uint8_t unit, const std::vector<uint8_t>& pdu) override {
    if (current_ == nullptr) return;
    std::vector<uint8_t> message{unit};
    message.insert(message.end(), pdu.begin(), pdu.end());
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++exceptions_;
    // A client that has gone meanwhile is no transmitter to report: it goes
    // at the next wait.
    TcpLink link(*current_->stream);
    const std::string where = current_->stream->PeerName();
    SendOnLink(ctx, link, Mbap().frame(message, currentTransaction_),
               {where, Framing::kTcp, FrameRole::kReply});
  }

  void Finish(Context& ctx) override {
    ctx.console.Write(ctx.Text(kTcp11) + std::to_string(requests_));
    ctx.console.Write(ctx.Text(kTcp12) + std::to_string(exceptions_));
    ctx.console.WriteLine(ctx.Text(kTcp13) + std::to_string(accepted_));
  }

 private:
  // A whole request waiting at a client that may be served now, taking turns.
  std::optional<std::string> TakeFrame() {
    for (size_t n = 0; n < clients_.size(); ++n) {
      const size_t i = (next_ + n) % clients_.size();
      Client& c = *clients_[i];
      if (!c.stream || c.stream->Unsent() > kMaxUnsent) continue;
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
    DropFinished();
    current_ = nullptr;
    std::vector<WaitItem> items;
    items.push_back({listener_.get(), true, false});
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
      if (item.writable) c.stream->Flush();
      if (item.readable &&
          c.stream->Receive(c.input, 2 * Mbap().requestCap - c.input.size()) > 0)
        c.lastActive = now;
      if (c.stream->Ended()) c.closing = true;
    }
    if (items[0].readable) Accept(now);
  }

  void Accept(int64_t now) {
    while (std::unique_ptr<Stream> stream = listener_->Accept()) {
      ++accepted_;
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
      clients_.push_back(std::move(c));
    }
  }

  // Clients whose stream has ended go, with whatever requests they left: a
  // stream that has ended takes no answers. (One kept for its requests
  // would also hold a hung-up socket in every wait, which returns at once.)
  void DropFinished() {
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->closing; });
  }

  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<Client>> clients_;
  size_t next_ = 0;
  Client* current_ = nullptr;
  uint16_t currentTransaction_ = 0;
  uint64_t requests_ = 0, exceptions_ = 0, accepted_ = 0;
};

}  // namespace

std::unique_ptr<RequestSource> MakeTcpSource(Context& ctx, const Endpoint& endpoint) {
  NetError error = NetError::kNone;
  std::unique_ptr<Listener> listener =
      ctx.net.Listen(endpoint.host, endpoint.port, ListenOptions{.kind = endpoint.kind}, error);
  const std::string name = EndpointName(endpoint);
  if (!listener) {
    if (error == NetError::kAddressInUse || error == NetError::kAddressUnavailable) {
      SayNetError(ctx, error, name);
    } else {
      Say(ctx, kTcp14, name);
    }
    return nullptr;
  }
  Say(ctx, kTcp10, name);
  return std::make_unique<TcpSource>(std::move(listener));
}

}  // namespace quorvant
