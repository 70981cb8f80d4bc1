// The Modbus master exchange: open the device's port, send one request, collect
// the reply by polling, close the port, then parse the reply and store it.
// RTU and ASCII share the loop and differ only in their framing functions.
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
// What one WriteText call sends at most.
constexpr size_t kMaxWriteBytes = 255;

// One of the six exchanges with the slave of protocol entry `protocol` over
// device entry `device` (both 0..7; the caller has checked that they are set).
// `address` is the start address sent and the first local cell; a request
// reaching past the last cell is cut at it, an address outside 1..9999 or a
// count below 1 sends nothing. The outcome is only printed.
void ModbusTransaction(Context& ctx, Framing framing, ModbusFunction function, int protocol,
                       int device, int address, int count);

// Open, write `frame` (with echo), receive, close. False, after err18, when
// the port cannot be opened; then `reply` is left empty.
bool ExchangeFrame(Context& ctx, const DeviceEntry& device, std::string_view frame,
                   std::string& reply);

// The receive loop alone, on an open port.
std::string ReceiveReply(Context& ctx);

// Echo of sent and received bytes by the echo mode, in their colours.
void EchoSent(Context& ctx, std::string_view bytes);
void EchoReceived(Context& ctx, uint8_t byte);
// True when the echo mode writes anything (on or hex).
bool EchoShown(const Context& ctx);

}  // namespace quorvant
