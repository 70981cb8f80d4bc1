// Checks and lookups over the connection tables.
#include "modbus/link/connection_checks.h"

#include <array>
#include <span>
#include <string>

#include "shell/report.h"
#include "values/numeral.h"

namespace quorvant {

namespace {

// The bound is checked before the element's address is taken, so an index past the end gives null.
// A negative number converted to unsigned becomes huge and is refused the same way.
template <typename T>
const T* Lookup(std::span<const T> table, unsigned index) {
  return index < table.size() ? &table[index] : nullptr;
}

}  // namespace

// Returns a reference into the tables, so a caller can set the flag as well as test it. The number
// is not checked here: it must already lie within the table.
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

// Gives -1 when the word or the length differs, -2 when only the last character is wrong: after
// "con", "con3" gives 3, "con8" gives -2 and "con12" gives -1.
int NumberAfterWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size() + 1 || text.substr(0, word.size()) != word) return -1;
  char digit = text.back();
  return digit >= '0' && digit <= '7' ? digit - '0' : -2;
}

std::optional<int> ConnectionOrReport(Context& ctx, int ordinal, std::string_view text) {
  int number = NumberAfterWord(text, kTableWords[2]);
  if (number >= 0) return number;
  SayParameter(ctx, ordinal, " con[0-7]");
  return std::nullopt;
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
  auto letter = Lookup<char>(kParityLetters, index);
  return letter != nullptr ? *letter : 0;
}

bool CheckEntrySet(Context& ctx, EntryKind kind, int number) {
  // The range test must stay first, since ValidByte indexes without one.
  if (number >= 0 && number < kTableSize && ValidByte(ctx.tables, kind, number) != 0) return true;
  ctx.console.Write(kTableWords[static_cast<int>(kind)] + std::to_string(number));
  Say(ctx, kMsg06);
  return false;
}

// The four groups of a dotted address: a dot after the third one is dropped.
std::array<std::string, 4> AddressGroups(std::string_view text) {
  std::array<std::string, 4> groups;
  size_t group = 0;
  for (char c : text) {
    if (c == '.') {
      // With "1.2.3.4.5" the last group becomes "45"; groups the text never reaches stay empty.
      if (group < 3) ++group;
    } else {
      groups[group] += c;
    }
  }
  return groups;
}

bool CheckConnectionSet(Context& ctx, int connection) {
  // The connection comes first because its entry supplies the other two numbers. The first failure
  // ends the checks, so one message at most is shown.
  if (!CheckEntrySet(ctx, EntryKind::kConnection, connection)) return false;
  const ConnectionEntry& con = ctx.tables.connections[connection];
  return CheckEntrySet(ctx, EntryKind::kProtocol, con.protocol) &&
         CheckEntrySet(ctx, EntryKind::kDevice, con.device);
}

bool IsValidIpAddress(std::string_view text) {
  for (const std::string& g : AddressGroups(text)) {
    // The fallback -1 lies outside 0..255, so a group that yields it is refused.
    int32_t v = ReadInteger(g, -1);
    if (v < 0 || v > 255) return false;
  }
  return true;
}

std::string DottedAddress(std::string_view text) {
  std::string out;
  for (const std::string& g : AddressGroups(text))
    out += (out.empty() ? "" : ".") + std::to_string(ReadInteger(g, 0));
  return out;
}

}  // namespace quorvant
