// The internal slave and the gateway: one step handles one request, taken
// from a request source (a serial line, or the clients of a TCP listener).
// A source runs on what it is given (its line or its listener, a clock, the
// timing, an observer that echoes and logs and tells when the user broke
// off); it never prints: what it served is counted and returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/exchange/device_model.h"
#include "modbus/link/network.h"
#include "modbus/link/observer.h"
#include "modbus/link/serial_line.h"
#include "modbus/link/tls.h"
#include "modbus/wire/frames.h"
#include "modbus/wire/slave_frames.h"
#include "modbus/wire/tls_role.h"
#include "values/register_buffer.h"

namespace quorvant {

// A protocol and a device: whom a side speaks for and on which line.
struct Station {
  int protocol = 0;
  int device = 0;
};

// What a source has served, for the command to say at the end.
struct SlaveCounts {
  enum Kind {
    kLine,           // a serial line: requests, exceptions, checksum errors
    kClients,        // a listener: requests, exceptions, clients accepted
    kSecureClients,  // the same over TLS, and the handshakes and requests refused
  };
  Kind kind = kLine;
  bool served = false;  // a line: its port was open for a request at least once
  uint64_t requests = 0, exceptions = 0, checksumErrors = 0, accepted = 0;
  uint64_t refusedHandshakes = 0, refusedRequests = 0;
};

// Where a slave takes its requests from and sends its answers.
class RequestSource {
 public:
  virtual ~RequestSource() = default;
  virtual Framing framing() const = 0;
  // Waits without a time limit for the next whole request; nothing when the
  // user broke the wait off or the source cannot go on.
  virtual std::optional<std::string> Next() = 0;
  // Around a gateway's forward: a serial line gives its port up meanwhile
  // (one port is open at a time). False when it cannot be had back.
  virtual void Pause() {}
  virtual bool Resume() { return true; }
  // True when a request for this unit is answered here.
  virtual bool Addressed(uint8_t unit, int32_t ownUid) const { return unit == ownUid; }
  // Which of the source's listeners the request Next gave last came to
  // (0 on a line).
  virtual int Port() const { return 0; }
  // Answers the request Next gave last, as `fault` says (later, damaged).
  virtual void Answer(uint8_t unit, const std::vector<uint8_t>& pdu,
                      const AnswerFault& fault) = 0;
  virtual SlaveCounts Counts() const = 0;
};

// The serial line of a device: the port stays open from one request to the
// next, so that a master that sends its next request right after an answer is
// never lost in a close and reopen. `paced`: classic timing.
std::unique_ptr<RequestSource> MakeSerialSource(SerialLine& line, Framing framing,
                                                const DeviceEntry& device, bool paced,
                                                ExchangeObserver& observer);

// What came of listening at an endpoint: the source, or nothing and the
// network's reason.
struct Listening {
  std::unique_ptr<RequestSource> source;
  NetError error = NetError::kNone;
  std::string where;  // "host:port"
};
// The server's certificates of one listener (a tls endpoint).
using TlsMaker = std::function<std::unique_ptr<TlsContext>()>;
// The clients of `ports` listeners at the endpoint's port and the ones after
// it (tcp_slave.cpp), served in one wait, speaking Modbus TCP; inside TLS
// for a tls endpoint, each listener with the certificates `tls` makes and
// each client's role giving it the rights of `roles`. A client's handshake
// is bounded by `handshakeTimeoutUs`. `where` names the ports as a range
// ("127.0.0.1:1502-1601"); when one cannot listen, it names that one.
Listening MakeTcpSource(Network& net, Clock& clock, const Endpoint& endpoint, int ports,
                        const TlsMaker& tls, std::map<std::string, FunctionRights> roles,
                        int64_t handshakeTimeoutUs, ExchangeObserver& observer);

// How a slave's step ended.
enum class SlaveEnd {
  kGoOn,         // the next step may follow
  kEnded,        // the user broke off, or the source cannot go on
  kPortRefused,  // a serial source's port could not be opened
};

// A gateway's forward of a request to its target, in the target's own
// framing and on its own route: a read refreshes the local cells from the
// target, a write sends them to it. The command gives it.
using Forward = std::function<void(const ModbusRequest& request)>;

// Takes one request from the source, checks it, forwards it (a gateway,
// with `forward`) and answers it when it is addressed to the own uid, from
// and into `registers`; `projectName` is the slave's application name.
// With a `model` the model's devices answer instead, each from its own
// cells as its turn says (`registers`, `ownUid` and `forward` unused then).
SlaveEnd SlaveStep(RequestSource& source, RegisterBuffer& registers, int32_t ownUid,
                   const std::string& projectName, const Forward& forward,
                   DeviceModel* model = nullptr);

}  // namespace quorvant
