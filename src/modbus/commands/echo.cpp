// The commands' observer, the serial console's send path and the echo of
// sent and received bytes, in the colours of the settings.
#include "modbus/commands/echo.h"

#include "modbus/commands/modbus_state.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "values/checksum.h"

namespace quorvant {

void ConsoleObserver::WaitBegins() { Say(ctx_, kMsg31); }

void ConsoleObserver::Sending(std::string_view frame, const TrafficTag& tag) {
  ctx_.modbus.traffic.Record(Traffic::kSent, tag.where, tag.framing, tag.role, frame);
}

void ConsoleObserver::Sent(std::string_view frame, const TrafficTag&) { EchoSent(ctx_, frame); }

void ConsoleObserver::NotSent() { Say(ctx_, kErr27); }

void ConsoleObserver::ReceivedByte(uint8_t byte) { EchoReceived(ctx_, byte); }

void ConsoleObserver::ReceiveEnded() {
  if (EchoShown(ctx_)) ctx_.console.NewLine();
}

void ConsoleObserver::Received(std::string_view frame, const TrafficTag& tag) {
  ctx_.modbus.traffic.Record(Traffic::kReceived, tag.where, tag.framing, tag.role, frame);
}

void ConsoleObserver::AcceptFailed(int error) { Say(ctx_, kDsk06, ErrorText(error) + "."); }

namespace {

constexpr int64_t kRefusalRepeatUs = 60'000'000;
// Peer addresses remembered at most; a flood from many addresses forgets
// the old ones rather than growing.
constexpr size_t kRefusalsRemembered = 1024;

MessageId RefusalText(PeerRefusal reason) {
  switch (reason) {
    case PeerRefusal::kNoCertificate: return kTls47;
    case PeerRefusal::kUnknownCa: return kTls48;
    case PeerRefusal::kBadDate: return kTls49;
    case PeerRefusal::kRevoked: return kTls50;
    case PeerRefusal::kNoRevocationList: return kTls51;
    case PeerRefusal::kNotTls: return kTls52;
    case PeerRefusal::kTimedOut: return kTls53;
    case PeerRefusal::kHandshake: return kTls54;
    case PeerRefusal::kRole: return kTls55;
    case PeerRefusal::kCrowded: return kTls62;
  }
  return kTls54;
}

// "tls 10.0.0.1:50000" without its port.
std::string AddressOf(const std::string& where) {
  const size_t colon = where.rfind(':');
  return colon == std::string::npos ? where : where.substr(0, colon);
}

}  // namespace

void ConsoleObserver::PeerRefused(const RefusedPeer& refused) {
  std::string why = ctx_.Text(RefusalText(refused.reason));
  if (refused.reason == PeerRefusal::kRole) {
    why += std::to_string(refused.function);
    why += refused.role ? ctx_.Text(kTls56) + *refused.role : ctx_.Text(kTls57);
  }
  ctx_.modbus.traffic.Note("REFUSED " + refused.where + " " + why);
  const int64_t now = ctx_.clock.MonotonicUs();
  auto key = std::make_pair(AddressOf(refused.where), refused.reason);
  auto it = refusalShown_.find(key);
  if (it != refusalShown_.end() && now - it->second < kRefusalRepeatUs) return;
  if (it == refusalShown_.end() && refusalShown_.size() >= kRefusalsRemembered)
    std::erase_if(refusalShown_, [now](const auto& shown) {
      return now - shown.second >= kRefusalRepeatUs;
    });
  if (refusalShown_.size() < kRefusalsRemembered) refusalShown_[key] = now;
  Say(ctx_, kTls46, refused.where + ": " + why + ".");
}

void SendOnLink(Context& ctx, Link& link, std::string_view bytes, const TrafficTag& tag,
                SentEcho echo) {
  // Logged first: once the peer has the bytes, a kill can no longer cost
  // their log line.
  ctx.modbus.traffic.Record(Traffic::kSent, tag.where, tag.framing, tag.role, bytes);
  link.Send(bytes);
  switch (echo) {
    case SentEcho::kByModeLine:
      if (!EchoShown(ctx)) break;  // colours around nothing would still be written
      ctx.console.TextColor(ctx.settings.transmittedTextColor);
      if (ctx.settings.echoMode == kEchoOn) ctx.console.WriteLine(bytes);
      if (ctx.settings.echoMode == kEchoHex) ctx.console.WriteLine(HexEcho(bytes));
      ctx.console.TextColor(ctx.settings.foregroundColor);
      break;
    case SentEcho::kTyped:
      for (char c : bytes) ShowTypedByte(ctx, ctx.settings.transmittedTextColor, c);
      break;
  }
}

void ShowTypedByte(Context& ctx, int colour, char byte) {
  ctx.console.TextColor(colour);
  ctx.console.Write(std::string_view(&byte, 1));
  if (byte == '\r') ctx.console.Write("\r\n");
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

bool EchoShown(const Context& ctx) {
  return ctx.settings.echoMode == kEchoOn || ctx.settings.echoMode == kEchoHex;
}

void EchoSent(Context& ctx, std::string_view bytes) {
  // With the echo off nothing is written, not even a colour: a server on a
  // terminal would otherwise write to it for every request.
  if (!EchoShown(ctx)) return;
  ctx.console.TextColor(ctx.settings.transmittedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    ctx.console.Write(bytes);
  } else if (ctx.settings.echoMode == kEchoHex) {
    ctx.console.WriteLine(HexEcho(bytes));
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

void EchoReceived(Context& ctx, uint8_t byte) {
  if (!EchoShown(ctx)) return;
  ctx.console.TextColor(ctx.settings.receivedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    char c = static_cast<char>(byte);
    ctx.console.Write(std::string_view(&c, 1));
  } else {
    ctx.console.Write(HexEcho(std::string_view(reinterpret_cast<const char*>(&byte), 1)));
  }
  ctx.console.TextColor(ctx.settings.foregroundColor);
}

}  // namespace quorvant
