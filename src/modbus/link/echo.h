// The echo of the bytes a link moves, by the echo mode of the settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

// Echo of sent and received bytes by the echo mode, in their colours.
void EchoSent(Context& ctx, std::string_view bytes);
void EchoReceived(Context& ctx, uint8_t byte);
// True when the echo mode writes anything (on or hex).
bool EchoShown(const Context& ctx);

}  // namespace quorvant
