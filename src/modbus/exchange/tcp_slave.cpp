// The slave's side of Modbus TCP: the requests of the clients of one
// listener (link/served_clients.h), answered in turn. Over TLS a function the
// client's role may not use is answered with exception 1, before it is
// answered or forwarded.
#include <map>
#include <vector>

#include "modbus/exchange/slave.h"
#include "modbus/link/receive.h"
#include "modbus/link/served_clients.h"
#include "modbus/link/tcp_link.h"
#include "modbus/wire/frame_length.h"

namespace quorvant {

namespace {

const Codec& Mbap() { return CodecOf(Framing::kTcp); }

class TcpSource : public RequestSource {
 public:
  TcpSource(std::unique_ptr<Listener> listener, std::unique_ptr<TlsContext> tls,
            std::map<std::string, FunctionRights> roles, Network& net, Clock& clock,
            int64_t handshakeTimeoutUs, ExchangeObserver& observer)
      : clients_(std::move(listener), std::move(tls), std::move(roles), net, clock,
                 handshakeTimeoutUs),
        observer_(observer) {}

  Framing framing() const override { return Framing::kTcp; }

  // Unit 0 and 255 mean "whoever listens here" to a Modbus TCP client.
  bool Addressed(uint8_t unit, int32_t ownUid) const override {
    return unit == ownUid || unit == 0 || unit == 255;
  }

  std::optional<std::string> Next() override {
    CancelItems cancel(observer_);
    for (;;) {
      if (std::optional<std::string> frame = clients_.TakeFrame()) {
        ++requests_;
        for (char c : *frame) observer_.ReceivedByte(static_cast<uint8_t>(c));
        observer_.ReceiveEnded();
        const std::string where = clients_.CurrentWhere();
        observer_.Received(*frame, {where, Framing::kTcp, FrameRole::kRequest});
        const uint8_t function = static_cast<uint8_t>((*frame)[7]);
        if (clients_.Secure() && !clients_.CurrentRights().test(function)) {
          ++refusedRequests_;
          observer_.PeerRefused({where, PeerRefusal::kRole, function, clients_.CurrentRole()});
          Answer(static_cast<uint8_t>((*frame)[6]),
                 {static_cast<uint8_t>(function | kExceptionFlag), 1});
          continue;
        }
        return frame;
      }
      if (observer_.Cancelled()) return std::nullopt;
      clients_.WaitAndRead(cancel.Items());
      if (std::optional<int> failure = clients_.TakeAcceptFailure())
        observer_.AcceptFailed(*failure);
      for (const RefusedPeer& refused : clients_.TakeRefusals()) observer_.PeerRefused(refused);
    }
  }

  void Answer(uint8_t unit, const std::vector<uint8_t>& pdu) override {
    if (!clients_.HasCurrent()) return;
    std::vector<uint8_t> message{unit};
    message.insert(message.end(), pdu.begin(), pdu.end());
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++exceptions_;
    const std::string frame = Mbap().frame(message, clients_.CurrentTransaction());
    const std::string where = clients_.CurrentWhere();
    const TrafficTag tag{where, Framing::kTcp, FrameRole::kReply};
    observer_.Sending(frame, tag);
    clients_.SendToCurrent(frame);
    observer_.Sent(frame, tag);
  }

  SlaveCounts Counts() const override {
    SlaveCounts counts;
    counts.kind = clients_.Secure() ? SlaveCounts::kSecureClients : SlaveCounts::kClients;
    counts.served = true;
    counts.requests = requests_;
    counts.exceptions = exceptions_;
    counts.accepted = clients_.Accepted();
    counts.refusedHandshakes = clients_.RefusedHandshakes();
    counts.refusedRequests = refusedRequests_;
    return counts;
  }

 private:
  ServedClients clients_;
  ExchangeObserver& observer_;
  uint64_t requests_ = 0, exceptions_ = 0, refusedRequests_ = 0;
};

}  // namespace

Listening MakeTcpSource(Network& net, Clock& clock, const Endpoint& endpoint,
                        std::unique_ptr<TlsContext> tls,
                        std::map<std::string, FunctionRights> roles, int64_t handshakeTimeoutUs,
                        ExchangeObserver& observer) {
  Listening result;
  result.where = EndpointName(endpoint);
  std::unique_ptr<Listener> listener =
      net.Listen(endpoint.host, endpoint.port, ListenOptions{.kind = endpoint.kind},
                 result.error);
  if (listener)
    result.source =
        std::make_unique<TcpSource>(std::move(listener), std::move(tls), std::move(roles), net,
                                    clock, handshakeTimeoutUs, observer);
  return result;
}

}  // namespace quorvant
