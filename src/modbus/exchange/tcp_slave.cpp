// The slave's side of Modbus TCP: the requests of the clients of one or
// more listeners (link/served_clients.h), one wait over all of them,
// answered in turn. Over TLS a function the client's role may not use is
// answered with exception 1, before it is answered or forwarded. An answer
// that is to leave later waits here with its client held, so that the
// client's next request is taken only after it, and every other client and
// listener is served meanwhile.
#include <algorithm>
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
  TcpSource(std::vector<std::unique_ptr<ServedClients>> ports, Waiter& waiter, Clock& clock,
            ExchangeObserver& observer)
      : ports_(std::move(ports)), waiter_(waiter), clock_(clock), observer_(observer) {}

  Framing framing() const override { return Framing::kTcp; }

  // Unit 0 and 255 mean "whoever listens here" to a Modbus TCP client.
  bool Addressed(uint8_t unit, int32_t ownUid) const override {
    return unit == ownUid || unit == 0 || unit == 255;
  }

  int Port() const override { return static_cast<int>(current_); }

  std::optional<std::string> Next() override {
    CancelItems cancel(observer_);
    for (;;) {
      SendDue();
      if (std::optional<std::string> frame = TakeFrame()) {
        ServedClients& clients = *ports_[current_];
        ++requests_;
        for (char c : *frame) observer_.ReceivedByte(static_cast<uint8_t>(c));
        observer_.ReceiveEnded();
        const std::string where = clients.CurrentWhere();
        observer_.Received(*frame, {where, Framing::kTcp, FrameRole::kRequest});
        const uint8_t function = static_cast<uint8_t>((*frame)[7]);
        if (clients.Secure() && !clients.CurrentRights().test(function)) {
          ++refusedRequests_;
          observer_.PeerRefused({where, PeerRefusal::kRole, function, clients.CurrentRole()});
          Answer(static_cast<uint8_t>((*frame)[6]),
                 {static_cast<uint8_t>(function | kExceptionFlag), 1}, {});
          continue;
        }
        return frame;
      }
      if (observer_.Cancelled()) return std::nullopt;
      Wait(cancel.Items());
      for (const auto& p : ports_) {
        if (std::optional<int> failure = p->TakeAcceptFailure()) observer_.AcceptFailed(*failure);
        for (const RefusedPeer& refused : p->TakeRefusals()) observer_.PeerRefused(refused);
      }
    }
  }

  void Answer(uint8_t unit, const std::vector<uint8_t>& pdu, const AnswerFault& fault) override {
    ServedClients& clients = *ports_[current_];
    if (!clients.HasCurrent()) return;
    std::vector<uint8_t> message;
    message.reserve(1 + pdu.size());
    message.push_back(unit);
    message.insert(message.end(), pdu.begin(), pdu.end());
    if (!pdu.empty() && (pdu[0] & kExceptionFlag)) ++exceptions_;
    const uint16_t transaction = clients.CurrentTransaction();
    std::string frame = fault.damaged ? Mbap().damaged(message, transaction)
                                      : Mbap().frame(message, transaction);
    std::string where = clients.CurrentWhere();
    if (fault.delayUs <= 0) return Send(clients, 0, frame, where);
    // After the client's answers still waiting, whatever their delays.
    const uint64_t client = clients.CurrentClient();
    int64_t due = clock_.MonotonicUs() + fault.delayUs;
    for (const Later& l : later_)
      if (l.port == current_ && l.client == client) due = std::max(due, l.dueUs);
    clients.Hold(client, true);
    later_.push_back({current_, client, due, std::move(frame), std::move(where)});
  }

  SlaveCounts Counts() const override {
    SlaveCounts counts;
    counts.kind = ports_[0]->Secure() ? SlaveCounts::kSecureClients : SlaveCounts::kClients;
    counts.served = true;
    counts.requests = requests_;
    counts.exceptions = exceptions_;
    for (const auto& p : ports_) {
      counts.accepted += p->Accepted();
      counts.refusedHandshakes += p->RefusedHandshakes();
    }
    counts.refusedRequests = refusedRequests_;
    return counts;
  }

 private:
  // An answer that leaves at `dueUs`.
  struct Later {
    size_t port = 0;
    uint64_t client = 0;
    int64_t dueUs = 0;
    std::string frame;
    std::string where;
  };

  // The next request of any listener's clients, the listeners taking turns.
  std::optional<std::string> TakeFrame() {
    for (size_t n = 0; n < ports_.size(); ++n) {
      const size_t p = (next_ + n) % ports_.size();
      if (std::optional<std::string> frame = ports_[p]->TakeFrame()) {
        current_ = p;
        next_ = p + 1;
        return frame;
      }
    }
    return std::nullopt;
  }

  // `client` 0: the current one.
  void Send(ServedClients& clients, uint64_t client, const std::string& frame,
            const std::string& where) {
    const TrafficTag tag{where, Framing::kTcp, FrameRole::kReply};
    observer_.Sending(frame, tag);
    if (client == 0)
      clients.SendToCurrent(frame);
    else
      clients.SendTo(client, frame);
    observer_.Sent(frame, tag);
  }

  // Sends the answers whose time has come, each client's in the order they
  // were given, and lets their clients go on.
  void SendDue() {
    if (later_.empty()) return;
    const int64_t now = clock_.MonotonicUs();
    for (size_t i = 0; i < later_.size();) {
      Later& l = later_[i];
      if (l.dueUs > now) {
        ++i;
        continue;
      }
      Send(*ports_[l.port], l.client, l.frame, l.where);
      const Later sent = std::move(l);
      later_.erase(later_.begin() + static_cast<std::ptrdiff_t>(i));
      const bool more = std::any_of(later_.begin(), later_.end(), [&](const Later& o) {
        return o.port == sent.port && o.client == sent.client;
      });
      if (!more) ports_[sent.port]->Hold(sent.client, false);
    }
  }

  // One wait over every listener and its clients, the keys, and the time of
  // the next answer due.
  void Wait(std::span<WaitItem> also) {
    if (ports_.size() == 1 && later_.empty()) return ports_[0]->WaitAndRead(also);
    items_.clear();
    const int64_t now = clock_.MonotonicUs();
    int64_t due = now + kLongestWaitUs;
    for (const auto& p : ports_) {
      p->PrepareWait();
      std::span<WaitItem> own = p->WaitItems();
      items_.insert(items_.end(), own.begin(), own.end());
      due = std::min(due, p->DueUs());
    }
    for (const Later& l : later_) due = std::min(due, l.dueUs);
    items_.insert(items_.end(), also.begin(), also.end());
    waiter_.Wait(items_, std::max<int64_t>(0, due - now));
    size_t at = 0;
    for (const auto& p : ports_) {
      std::span<WaitItem> items = p->WaitItems();
      std::copy_n(items_.begin() + static_cast<std::ptrdiff_t>(at), items.size(), items.begin());
      at += items.size();
      p->TakeWaited();
    }
  }

  std::vector<std::unique_ptr<ServedClients>> ports_;
  Waiter& waiter_;
  Clock& clock_;
  ExchangeObserver& observer_;
  size_t current_ = 0, next_ = 0;
  std::vector<Later> later_;
  std::vector<WaitItem> items_;
  uint64_t requests_ = 0, exceptions_ = 0, refusedRequests_ = 0;
};

}  // namespace

Listening MakeTcpSource(Network& net, Clock& clock, const Endpoint& endpoint, int ports,
                        const TlsMaker& tls, std::map<std::string, FunctionRights> roles,
                        int64_t handshakeTimeoutUs, ExchangeObserver& observer) {
  Listening result;
  std::vector<std::unique_ptr<ServedClients>> served;
  for (int k = 0; k < ports; ++k) {
    Endpoint at = endpoint;
    at.port = static_cast<uint16_t>(endpoint.port + k);
    std::unique_ptr<Listener> listener =
        net.Listen(at.host, at.port, ListenOptions{.kind = at.kind}, result.error);
    if (!listener) {
      result.where = EndpointName(at);
      return result;
    }
    std::unique_ptr<TlsContext> secure;
    if (tls && !(secure = tls())) {
      result.error = NetError::kTlsSettings;
      result.where = EndpointName(at);
      return result;
    }
    served.push_back(std::make_unique<ServedClients>(std::move(listener), std::move(secure),
                                                     roles, net, clock, handshakeTimeoutUs));
  }
  result.where = EndpointName(endpoint);
  if (ports > 1) result.where += "-" + std::to_string(endpoint.port + ports - 1);
  result.source = std::make_unique<TcpSource>(std::move(served), net, clock, observer);
  return result;
}

}  // namespace quorvant
