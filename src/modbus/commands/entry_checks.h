// The checks over the connection tables that say what is wrong, shared by
// the commands that use a connection (transfers, slave, gateway, serial
// console, diagnostics, polls, maps).
#pragma once

#include <optional>
#include <string_view>

#include "modbus/link/connection_checks.h"
#include "shell/context.h"

namespace quorvant {

// The entry's valid byte. When it is unset, first writes the table word, the
// number and " is not set." ("pro2 is not set."). A number outside 0..7
// names no entry and counts as unset.
bool CheckEntrySet(Context& ctx, EntryKind kind, int number);
// True when the connection, its protocol and its device are set; the first
// of them that is not prints its line, and the rest are not looked at.
bool CheckConnectionSet(Context& ctx, int connection);
// A tcp protocol speaks only over a net device: a serial one is refused
// with its line. True when the pair can work.
bool CheckPairing(Context& ctx, int protocol, int device);

// The number of a connection word "con0".."con7", or the parameter line
// " con[0-7]" and nothing.
std::optional<int> ConnectionOrReport(Context& ctx, int ordinal, std::string_view text);

}  // namespace quorvant
