// The Modbus master exchange: open the device's port, send one request, collect
// the reply, close the port, then parse the reply and store it. RTU and ASCII
// share the loop and differ only in their framing functions; the timing mode
// chooses the pace of the loop (10 ms passes, or the pace of the line).
#pragma once

#include <string>
#include <string_view>

#include "modbus/frames.h"
#include "shell/context.h"

namespace quorvant {

// Timing of the receive loop: one byte per 10 ms pass; a reply ends after
// kIdleLimit empty passes in a row, at kMaxReplyBytes, or on Esc.
constexpr int kPassMs = 10;
constexpr int kIdleLimit = 100;
constexpr size_t kMaxReplyBytes = 255;
// ASCII replies carry every byte as two characters: a read of 125 registers is
// 511 characters, so the ASCII cap is the longest ASCII frame, 513.
constexpr size_t kMaxAsciiReplyChars = 513;

// One of the six exchanges with the slave of protocol entry `protocol` over
// device entry `device` (both 0..7; the caller has checked that they are set).
// `address` is the start address sent and the first local cell; a request
// reaching past the last cell is cut at it, an address outside 1..9999 or a
// count below 1 sends nothing. The outcome is only printed.
void ModbusTransaction(Context& ctx, Framing framing, ModbusFunction function, int protocol,
                       int device, int address, int count);

// Open, write `frame` (with echo), receive, close. False, after err18, when
// the port cannot be opened; then `reply` is left empty.
bool ExchangeFrame(Context& ctx, Framing framing, const DeviceEntry& device,
                   std::string_view frame, std::string& reply);

// True when serial exchanges run at the pace of the line.
inline bool FastTiming(const Context& ctx) { return ctx.settings.timingMode == kTimingFast; }

// Echo of sent and received bytes by the echo mode, in their colours.
void EchoSent(Context& ctx, std::string_view bytes);
void EchoReceived(Context& ctx, uint8_t byte);
// True when the echo mode writes anything (on or hex).
bool EchoShown(const Context& ctx);

}  // namespace quorvant
