// What other commands use of the mqtt command: a connect that says its
// outcome, and the broker state as a word for a header.
#pragma once

#include <string>

#include "shell/context.h"

namespace quorvant {

// Connects the session to host:port with the [mqtt] settings and says how
// it went; failure when it did not connect.
CommandResult ConnectMqtt(Context& ctx, const std::string& host, int port);
// "connected", "reconnecting in 4 s", "off".
std::string MqttStateWord(const Context& ctx);

}  // namespace quorvant
