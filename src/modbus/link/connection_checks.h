// Checks and lookups over the connection tables shared by the commands that
// use a connection (transfers, slave, gateway, serial console) and the
// exchanges that find a route in them.
#pragma once

#include <optional>
#include <string_view>

#include "modbus/link/program_context.h"

namespace quorvant {

// The entry's valid byte. When it is unset, first writes the table word, the
// number and " is not set." ("pro2 is not set."). A number outside 0..7 (a
// connection loaded from a file may carry one) names no entry and counts as
// unset.
bool CheckEntrySet(Context& ctx, EntryKind kind, int number);
// The valid byte of an entry (`number` 0..7).
uint8_t& ValidByte(ConnectionTables& tables, EntryKind kind, int number);
// True when the connection, its protocol and its device are set; the first
// of them that is not prints its line, and the rest are not looked at.
bool CheckConnectionSet(Context& ctx, int connection);
// A tcp protocol speaks only over a net device: a serial one is refused
// with its line. True when the pair can work.
bool CheckPairing(Context& ctx, int protocol, int device);

// Four dot-separated groups, each an integer 0..255; a dot after the third
// one is dropped, so "1.2.3.4.5" reads as 1, 2, 3 and 45.
bool IsValidIpAddress(std::string_view text);
// The address those four groups make, as the network takes it ("1.2.3.45").
std::string DottedAddress(std::string_view text);

// The number of an entry word such as "dev3": -1 when the text is not `word`
// and one more character, -2 when that character is not a digit 0..7.
int NumberAfterWord(std::string_view text, std::string_view word);

// The number of a connection word "con0".."con7", or the parameter line
// " con[0-7]" and nothing.
std::optional<int> ConnectionOrReport(Context& ctx, int ordinal, std::string_view text);

// Table words of the stored indexes; nullptr for an index outside its table
// (entries loaded from a settings file are not checked).
const char* BaudRateWord(unsigned index);
const char* ProtocolWord(unsigned index);
// The parity letter, or 0 outside the table.
char ParityLetter(unsigned index);

}  // namespace quorvant
