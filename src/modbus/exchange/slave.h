// The internal slave and the gateway: one step handles one request, taken
// from a request source (a serial line, or the clients of a TCP listener).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/link/network.h"
#include "modbus/link/program_context.h"
#include "modbus/wire/slave_frames.h"

namespace quorvant {

// A protocol and a device: whom a side speaks for and on which line.
struct Station {
  int protocol = 0;
  int device = 0;
};

// Where a slave takes its requests from and sends its answers.
class RequestSource {
 public:
  virtual ~RequestSource() = default;
  virtual Framing framing() const = 0;
  // Waits without a time limit for the next whole request; nothing when Esc
  // ended the wait or the source cannot go on (its message shown).
  virtual std::optional<std::string> Next(Context& ctx) = 0;
  // Around a gateway's forward: a serial line gives its port up meanwhile
  // (one port is open at a time). False when it cannot be had back; nothing
  // is said then.
  virtual void Pause(Context&) {}
  virtual bool Resume(Context&) { return true; }
  // True when a request for this unit is answered here.
  virtual bool Addressed(uint8_t unit, int32_t ownUid) const { return unit == ownUid; }
  // Answers the request Next gave last.
  virtual void Answer(Context& ctx, uint8_t unit, const std::vector<uint8_t>& pdu) = 0;
  // At the end: what the source served, when it tells that.
  virtual void Finish(Context&) {}
};

// The serial line of a device: the port stays open from one request to the
// next, so that a master that sends its next request right after an answer is
// never lost in a close and reopen.
std::unique_ptr<RequestSource> MakeSerialSource(Framing framing, const DeviceEntry& device);

// What came of listening at an endpoint: the source, or nothing and the
// network's reason.
struct Listening {
  std::unique_ptr<RequestSource> source;
  NetError error = NetError::kNone;
  std::string where;  // "host:port"
  bool settingsSaid = false;  // the TLS settings failed, and said so
};
// The clients of a listener at the endpoint (tcp_slave.cpp), speaking Modbus
// TCP (inside TLS for a tls endpoint); no source when it cannot listen there.
// Says nothing, but for the TLS settings' own messages when they fail.
Listening MakeTcpSource(Context& ctx, const Endpoint& endpoint);
// What the command says of it: "Listening on ...", the address in use or
// unavailable, or that it cannot listen there.
void SayListening(Context& ctx, const Listening& listening);

// How a slave's step ended.
enum class SlaveEnd {
  kGoOn,         // the next step may follow
  kEnded,        // Esc, or the source cannot go on (its message shown)
  kPortRefused,  // a serial source's port could not be opened: nothing said
};

// Takes one request from the source, checks it, forwards it to `target` in
// gateway mode, and answers it when it is addressed to the own protocol's
// uid.
SlaveEnd SlaveStep(Context& ctx, RequestSource& source, int32_t ownUid,
                   std::optional<Station> target);

}  // namespace quorvant
