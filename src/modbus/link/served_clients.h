// The clients of one Modbus TCP listener as the slave's side serves them,
// many at once, in turn. Every client's buffers are bounded: at most two
// requests wait in its input, and while it has not taken its answers its
// further requests wait in the host's buffers, so a client that never reads
// can neither stall the others nor grow memory. A client that breaks the
// framing (a protocol id other than 0, a length outside 2..254) is
// disconnected. Over TLS every client first passes a handshake, stepped in
// the same wait and bounded by the timeout, with a certificate signed by the
// CA; its role gives the functions it may use. Handshakes have a bounded
// pool of their own: a newcomer that finds it full pushes out a handshake
// whose time is up, else the one that has sent the least (the oldest of
// those), so a flood of connections that say nothing cannot crowd out a
// client that is making its way in; a served client is never dropped for a
// newcomer over TLS (a finished handshake finding every place taken goes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/link/network.h"
#include "modbus/link/observer.h"
#include "modbus/link/tls.h"
#include "modbus/wire/tls_role.h"
#include "shell/clock.h"

namespace quorvant {

class ServedClients {
 public:
  // `tls`: the server side of every client (none: plain TCP); `roles` the
  // rights by role ("default" for a client without one).
  ServedClients(std::unique_ptr<Listener> listener, std::unique_ptr<TlsContext> tls,
                std::map<std::string, FunctionRights> roles, Waiter& waiter, Clock& clock,
                int64_t handshakeTimeoutUs);
  ~ServedClients();

  bool Secure() const { return tls_ != nullptr; }

  // A whole request waiting at a client that may be served now, taking
  // turns; it becomes the current client's.
  std::optional<std::string> TakeFrame();
  // The current client's transaction id, its rights (over TLS) and where it
  // is, as the traffic log names it ("tls 10.0.0.1:50000" inside TLS).
  bool HasCurrent() const { return current_ != nullptr; }
  uint16_t CurrentTransaction() const { return currentTransaction_; }
  const FunctionRights& CurrentRights() const;
  // The role of the current client's certificate (over TLS).
  std::optional<std::string> CurrentRole() const;
  std::string CurrentWhere() const;
  // Sends a frame to the current client; one that has gone meanwhile takes
  // nothing and goes at the next wait.
  void SendToCurrent(std::string_view frame);
  // A name of the current client that stays its own while it is there (0:
  // none), for an answer that leaves later. While held, no request of that
  // client is taken: its input fills, then waits in the host's buffers.
  uint64_t CurrentClient() const;
  void Hold(uint64_t client, bool held);
  // Sends a frame to that client; false when it has gone.
  bool SendTo(uint64_t client, std::string_view frame);

  // Waits until a client has something to read or room to write, a client
  // comes, an item of `also` is ready (the keys) or a handshake's time is
  // up; then reads, writes, steps the handshakes, takes the newcomers and
  // drops the clients that have gone.
  void WaitAndRead(std::span<WaitItem> also);
  // The same in parts, for one wait over the clients of several listeners:
  // PrepareWait drops the clients that have gone and sets out the items,
  // the wait (over WaitItems, ending by DueUs at the latest) marks them,
  // TakeWaited does what they were found ready for.
  void PrepareWait();
  std::span<WaitItem> WaitItems() { return items_; }
  int64_t DueUs() const { return NextDueUs(clock_.MonotonicUs()); }
  void TakeWaited();

  uint64_t Accepted() const { return accepted_; }
  uint64_t RefusedHandshakes() const { return refusedHandshakes_; }
  // Once after an accept failed for want of a descriptor (until a client is
  // taken again): the errno.
  std::optional<int> TakeAcceptFailure();
  // The peers whose handshake failed since the last call, oldest first
  // (at most kMaxRefusals: a flood of them keeps the first).
  std::vector<RefusedPeer> TakeRefusals();
  static constexpr size_t kMaxRefusals = 256;

 private:
  struct Client;
  std::string Where(const Client& c) const;
  FunctionRights RightsOf(const std::optional<std::string>& role) const;
  // Counts a refused handshake and keeps why for TakeRefusals.
  void Refuse(const Client& c, PeerRefusal reason);
  // Steps a handshake; true once it is done (its client may be served).
  bool StepHandshake(Client& c, const WaitItem& item, int64_t now);
  // Moves the finished handshakes to the served clients, where there is room.
  void TakeFinished();
  void Accept(int64_t now);
  void AddPlain(std::unique_ptr<Stream> stream, int64_t now);
  void AddSecure(std::unique_ptr<Stream> stream, int64_t now);
  size_t Open() const { return clients_.size() + handshakes_.size(); }
  // The next moment a wait must end by itself: a handshake's time, the end
  // of the listener's rest (kLongestWaitUs from now when none).
  int64_t NextDueUs(int64_t now) const;

  std::unique_ptr<Listener> listener_;
  std::unique_ptr<TlsContext> tls_;
  std::map<std::string, FunctionRights> roles_;
  Waiter& waiter_;
  Clock& clock_;
  int64_t handshakeTimeoutUs_;
  std::vector<std::unique_ptr<Client>> clients_;     // served (over TLS: handshake done)
  std::vector<std::unique_ptr<Client>> handshakes_;  // over TLS: in their handshake
  size_t next_ = 0;
  Client* current_ = nullptr;
  uint16_t currentTransaction_ = 0;
  uint64_t nextId_ = 1;
  uint64_t accepted_ = 0, refusedHandshakes_ = 0;
  // The listener rests while no client has left since the failed accept
  // (as many as `restingClients_`) and `restUntilUs_` has not come.
  size_t restingClients_ = 0;
  int64_t restUntilUs_ = 0;
  bool saidNoDescriptor_ = false;
  std::optional<int> acceptFailure_;
  std::vector<RefusedPeer> refusals_;
  std::vector<WaitItem> items_;
};

}  // namespace quorvant
