// Lookups over the connection tables shared by the commands that use a
// connection and the routes found in them. The checks that say what is
// wrong are the commands' (commands/entry_checks.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modbus/link/connections.h"

namespace quorvant {

// The valid byte of an entry (`number` 0..7).
uint8_t& ValidByte(ConnectionTables& tables, EntryKind kind, int number);
// True when the entry is set; a number outside 0..7 (a connection loaded
// from a file may carry one) names no entry and counts as unset.
bool EntrySet(const ConnectionTables& tables, EntryKind kind, int number);
// A tcp protocol speaks only over a net device. True when the pair can work.
bool PairingWorks(const ConnectionTables& tables, int protocol, int device);

// Four dot-separated groups, each an integer 0..255; a dot after the third
// one is dropped, so "1.2.3.4.5" reads as 1, 2, 3 and 45.
bool IsValidIpAddress(std::string_view text);
// The address those four groups make, as the network takes it ("1.2.3.45").
std::string DottedAddress(std::string_view text);

// The number of an entry word such as "dev3": -1 when the text is not `word`
// and one more character, -2 when that character is not a digit 0..7.
int NumberAfterWord(std::string_view text, std::string_view word);

// Table words of the stored indexes; nullptr for an index outside its table
// (entries loaded from a settings file are not checked).
const char* BaudRateWord(unsigned index);
const char* ProtocolWord(unsigned index);
// The parity letter, or 0 outside the table.
char ParityLetter(unsigned index);

}  // namespace quorvant
