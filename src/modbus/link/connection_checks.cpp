// Checks and lookups over the connection tables.
#include "modbus/link/connection_checks.h"

#include <array>
#include <span>
#include <string>

#include "values/value_table.h"

namespace quorvant {

namespace {

// Turns stored indexes, entry words and address text into usable values, and tells whether table
// entries are set and fit together. The word and letter functions share one bounds-checked lookup,
// which yields null rather than reading past a table. Both address functions split text through
// the same grouping step, so checking and rewriting agree on where each group begins.
template <typename T>
const T* Lookup(std::span<const T> table, unsigned index) {
  return index < table.size() ? &table[index] : nullptr;
}

}  // namespace

// Connections are handled after the switch, so every path returns a reference into the caller's
// own tables; writing through it sets or clears the entry.
uint8_t& ValidByte(ConnectionTables& tables, EntryKind kind, int number) {
  switch (kind) {
    case EntryKind::kDevice:
      return tables.devices[number].valid;
    case EntryKind::kProtocol:
      return tables.protocols[number].valid;
    case EntryKind::kConnection:
      break;
  }
  return tables.connections[number].valid;
}

int NumberAfterWord(std::string_view text, std::string_view word) {
  // The length test guarantees at least one character before back() runs. With the word "dev",
  // "dev12" gives -1 and "dev8" gives -2.
  if (text.size() != word.size() + 1 || text.substr(0, word.size()) != word) return -1;
  char digit = text.back();
  return digit >= '0' && digit <= '7' ? digit - '0' : -2;
}

const char* BaudRateWord(unsigned index) {
  auto word = Lookup<const char*>(kBaudRateWords, index);
  return word != nullptr ? *word : nullptr;
}

const char* ProtocolWord(unsigned index) {
  auto word = Lookup<const char*>(kProtocolWords, index);
  return word != nullptr ? *word : nullptr;
}

char ParityLetter(unsigned index) {
  // Parity index 2 gives 'o'; index 3 is past the table and gives 0.
  auto letter = Lookup<char>(kParityLetters, index);
  return letter != nullptr ? *letter : 0;
}

bool EntrySet(const ConnectionTables& tables, EntryKind kind, int number) {
  // Must come before the switch, since the arrays are indexed without a check of their own.
  if (number < 0 || number >= kTableSize) return false;
  switch (kind) {
    case EntryKind::kDevice:
      return tables.devices[number].valid != 0;
    case EntryKind::kProtocol:
      return tables.protocols[number].valid != 0;
    case EntryKind::kConnection:
      break;
  }
  return tables.connections[number].valid != 0;
}

// The four groups of a dotted address: a dot after the third one is dropped.
std::array<std::string, 4> AddressGroups(std::string_view text) {
  std::array<std::string, 4> groups;
  size_t group = 0;
  for (char c : text) {
    if (c == '.') {
      // Stopping at 3 keeps the index inside the array. Empty groups stay in place: "10..7" gives
      // "10", "", "7" and "".
      if (group < 3) ++group;
    } else {
      groups[group] += c;
    }
  }
  return groups;
}

bool PairingWorks(const ConnectionTables& tables, int protocol, int device) {
  return tables.protocols[protocol].protocolType != kProtocolTcp ||
         tables.devices[device].deviceType == 0;
}

bool IsValidIpAddress(std::string_view text) {
  for (const std::string& g : AddressGroups(text)) {
    int32_t v = ReadInteger(g, -1);
    if (v < 0 || v > 255) return false;
  }
  return true;
}

std::string DottedAddress(std::string_view text) {
  std::string out;
  // Four groups are written whatever the text held, so the result has exactly three dots. The
  // range 0..255 is not checked here; IsValidIpAddress does that.
  for (const std::string& g : AddressGroups(text))
    out += (out.empty() ? "" : ".") + std::to_string(ReadInteger(g, 0));
  return out;
}

}  // namespace quorvant
