// The echo of sent and received bytes, in the colours of the settings.
#include "modbus/link/echo.h"

#include "modbus/wire/checksum.h"

namespace quorvant {

// Writes link bytes to the console, raw in one echo mode, through HexEcho in the other, and not at
// all otherwise. Sent bytes come as a block, whose hex form ends its line; received bytes come
// singly and stay on the line.
bool EchoShown(const Context& ctx) {
  return ctx.settings.echoMode == kEchoOn || ctx.settings.echoMode == kEchoHex;
}

void EchoSent(Context& ctx, std::string_view bytes) {
  ctx.console.TextColor(ctx.settings.transmittedTextColor);
  if (ctx.settings.echoMode == kEchoOn) {
    ctx.console.Write(bytes);
  } else if (ctx.settings.echoMode == kEchoHex) {
    ctx.console.WriteLine(HexEcho(bytes));
  }
  // Needed even when nothing was echoed, since the colour is switched before the mode is looked
  // at.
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
