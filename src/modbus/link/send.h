// The one send path of every sender (master, slave, TCP slave, gateway,
// serial console): the bytes handed to the link, their echo and their line
// in the traffic log; and the echo of received bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "modbus/link/link.h"
#include "modbus/link/program_context.h"
#include "modbus/link/traffic_log.h"

namespace quorvant {

// How sent bytes are echoed.
enum class SentEcho {
  kByMode,      // the echo mode: the bytes as they are, or a line of hex pairs
  kByModeLine,  // the same, the bytes then a line end (a text sent as a whole)
  kTyped,       // whatever the mode, a carriage return also a line end (typed keys)
};

// Where sent bytes go, as the traffic log names them and reads them.
struct TrafficTag {
  std::string_view where;
  Framing framing = Framing::kRtu;
  FrameRole role = FrameRole::kRaw;
};

// The link's transmitter can take bytes now; otherwise err27 and false.
bool TransmitterReadyOrReport(Context& ctx, Link& link);

// Sends the bytes on the link, echoes them and records them.
void SendOnLink(Context& ctx, Link& link, std::string_view bytes, const TrafficTag& tag,
                SentEcho echo = SentEcho::kByMode);

// Echo of sent and received bytes by the echo mode, in their colours.
void EchoSent(Context& ctx, std::string_view bytes);
void EchoReceived(Context& ctx, uint8_t byte);
// True when the echo mode writes anything (on or hex).
bool EchoShown(const Context& ctx);
// A byte of the serial console in `colour`, whatever the echo mode; a
// carriage return also ends the line.
void ShowTypedByte(Context& ctx, int colour, char byte);

}  // namespace quorvant
