// The commands' observer of every exchange (master, slave, TCP slave,
// gateway): "Press <Esc> to break receiving." when a wait begins, the echo
// of sent and received bytes in their colours by the echo mode, their lines
// in the traffic log, err27 for a transmitter that refused, and Esc. And the
// send path of the serial console commands, whose bytes are echoed their
// own ways.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "modbus/commands/waits.h"
#include "modbus/link/link.h"
#include "modbus/link/observer.h"
#include "shell/context.h"

namespace quorvant {

class ConsoleObserver : public ExchangeObserver {
 public:
  explicit ConsoleObserver(Context& ctx) : ctx_(ctx), keys_(ctx.console) {}
  void WaitBegins() override;
  void Sending(std::string_view frame, const TrafficTag& tag) override;
  void Sent(std::string_view frame, const TrafficTag& tag) override;
  void NotSent() override;
  void ReceivedByte(uint8_t byte) override;
  void ReceiveEnded() override;
  void Received(std::string_view frame, const TrafficTag& tag) override;
  void AcceptFailed(int error) override;
  // A line in the traffic log for each, and on the screen once a minute per
  // peer address (without its port) and reason.
  void PeerRefused(const RefusedPeer& refused) override;
  bool Cancelled() override { return esc_.Pressed(ctx_.console); }
  Waitable* CancelSource() override { return &keys_; }

 private:
  Context& ctx_;
  KeySource keys_;
  EscWatch esc_;
  // When each peer address and reason was last shown.
  std::map<std::pair<std::string, PeerRefusal>, int64_t> refusalShown_;
};

// How the serial console's sent bytes are echoed.
enum class SentEcho {
  kByModeLine,  // by the echo mode, the bytes then a line end (a text sent as a whole)
  kTyped,       // whatever the mode, a carriage return also a line end (typed keys)
};

// Sends the bytes on the link, records them in the traffic log first and
// echoes them.
void SendOnLink(Context& ctx, Link& link, std::string_view bytes, const TrafficTag& tag,
                SentEcho echo);

// Echo of sent and received bytes by the echo mode, in their colours.
void EchoSent(Context& ctx, std::string_view bytes);
void EchoReceived(Context& ctx, uint8_t byte);
// True when the echo mode writes anything (on or hex).
bool EchoShown(const Context& ctx);
// A byte of the serial console in `colour`, whatever the echo mode; a
// carriage return also ends the line.
void ShowTypedByte(Context& ctx, int colour, char byte);

}  // namespace quorvant
