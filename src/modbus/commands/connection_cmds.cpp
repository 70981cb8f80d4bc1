// set, get and reset of devices, protocols, connections and the project name.
#include "modbus/commands/entry_checks.h"

#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "modbus/commands/device_port.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "shell/report.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// Reads the first parameter of set, get and reset as a table entry or the project name, then
// stores, prints or clears what it names. The three commands start with EntryOrReport, and set
// passes the remaining parameters to one function per kind, which prints its own message when it
// refuses a value. The state they share is ctx.modbus.tables and ctx.projectName. An entry counts
// as set by its valid byte, and a connection holds only the numbers of a device and a protocol, so
// both must be set before it.
constexpr const char* kParityWords[] = {"e", "n", "o"};
// Indexed by the kind loop of EntryOrReport, so the order must stay that of kTableWords and
// EntryKind: device, protocol, connection.
constexpr MessageId kNumberErrors[] = {kErr01, kErr02, kErr03};
constexpr size_t kProjectNameLength = 8;
constexpr const char* kDefaultProject = "default";

// The p1 of set, get and reset: the project name or one table entry.
struct EntryRef {
  bool project = false;
  EntryKind kind = EntryKind::kDevice;
  int number = 0;
};

std::optional<EntryRef> EntryOrReport(Context& ctx, std::string_view p1) {
  if (p1.empty()) {
    Say(ctx, kErr05);
    return std::nullopt;
  }
  if (p1 == kTableWords[3]) return EntryRef{true};
  for (int kind = 0; kind < 3; ++kind) {
    int number = NumberAfterWord(p1, kTableWords[kind]);
    // -1 means that p1 does not have the form of this word, so the next word is tried; dev05 and a
    // bare dev reach the parameter line this way. -2 means that the word fits but its number does
    // not, as in dev8 or prox, which has a message of its own.
    if (number == -1) continue;
    if (number == -2) {
      Say(ctx, kNumberErrors[kind]);
      return std::nullopt;
    }
    return EntryRef{false, static_cast<EntryKind>(kind), number};
  }
  SayParameter(ctx, 1, " dev[0-7] pro[0-7] con[0-7] prj");
  return std::nullopt;
}

// Index of `text` among `words`, or the parameter line listing them.
std::optional<int> IndexOrReport(Context& ctx, int ordinal, std::string_view text,
                                 std::span<const char* const> words) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    // The match is exact, so N is refused where n is listed. The list collected on the way is used
    // only when no word matches.
    if (text == words[i]) return static_cast<int>(i);
    list += ' ';
    list += words[i];
  }
  SayParameter(ctx, ordinal, list);
  return std::nullopt;
}

// Works on a copy and writes it back once all parameters have passed, so a refused value leaves
// the stored entry alone. The copy starts from the old entry, which is why a net setting keeps
// earlier serial fields.
CommandResult SetDevice(Context& ctx, int number, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[2].empty() || p[3].empty() || p[4].empty()) return Fail(ctx, kErr05);
  auto type = IndexOrReport(ctx, 2, p[2], kDeviceTypeWords);
  if (!type) return kFailure;
  DeviceEntry entry = ctx.modbus.tables.devices[number];
  if (*type == 0) {
    auto port = IntegerOrReport(ctx, 4, p[4], 0, 65535);
    if (!port) return kFailure;
    entry.port = static_cast<uint16_t>(*port);
  } else {
    // Only a serial device needs these three; a net device is complete with its port in p4.
    if (p[5].empty() || p[6].empty() || p[7].empty()) return Fail(ctx, kErr05);
    auto baud = IndexOrReport(ctx, 4, ctx.values.ResolveValue(p[4]), kBaudRateWords);
    if (!baud) return kFailure;
    auto dataBits = IntegerOrReport(ctx, 5, p[5], 7, 8);
    if (!dataBits) return kFailure;
    // The index is what gets stored: e is 0, n is 1 and o is 2.
    auto parity = IndexOrReport(ctx, 6, ctx.values.ResolveValue(p[6]), kParityWords);
    if (!parity) return kFailure;
    auto stopBits = IntegerOrReport(ctx, 7, p[7], 1, 2);
    if (!stopBits) return kFailure;
    entry.baudRateIndex = static_cast<uint8_t>(*baud);
    entry.dataBits = static_cast<uint8_t>(*dataBits);
    entry.parityIndex = static_cast<uint8_t>(*parity);
    entry.stopBits = static_cast<uint8_t>(*stopBits);
  }
  entry.valid = 1;
  entry.deviceType = static_cast<uint8_t>(*type);
  // A long name is shortened without a message: of the 20 letters a to t, the first 15 are kept.
  entry.deviceName.Assign(p[3]);
  ctx.modbus.tables.devices[number] = entry;
  return kSuccess;
}

CommandResult SetProtocol(Context& ctx, int number, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[2].empty() || p[3].empty()) return Fail(ctx, kErr05);
  auto type = IndexOrReport(ctx, 2, p[2], kProtocolWords);
  if (!type) return kFailure;
  std::string value = ctx.values.ResolveValue(p[3]);
  // This is a reference, unlike the copy in SetDevice, so each check has to come before the first
  // assignment; otherwise a refused command would leave the entry half changed.
  ProtocolEntry& entry = ctx.modbus.tables.protocols[number];
  if (AddressesHost(static_cast<uint8_t>(*type))) {
    if (!IsValidIpAddress(value)) return Fail(ctx, kErr04);
    // The unit id a Modbus TCP request carries; without it the field stays.
    std::optional<int> unit;
    if (!p[4].empty() && !(unit = IntegerOrReport(ctx, 4, p[4], 0, 255))) return kFailure;
    entry.ipAddress.Assign(value);
    if (unit) entry.uid = *unit;
  } else {
    // The fallback -1 lies outside the range, so text that is not a number gets the same message
    // as 0 or 248.
    int32_t uid = ReadInteger(value, -1);
    if (uid < 1 || uid > 247) return Fail(ctx, kErr06);
    entry.uid = uid;
  }
  entry.valid = 1;
  entry.protocolType = static_cast<uint8_t>(*type);
  return kSuccess;
}

CommandResult SetConnection(Context& ctx, int number, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[2].empty() || p[3].empty()) return Fail(ctx, kErr05);
  int device = NumberAfterWord(p[2], kTableWords[0]);
  if (device == -1) return ParameterFailure(ctx, 2, " dev[0-7]");
  if (device == -2) return Fail(ctx, kErr01);
  // The device is checked completely before the protocol is looked at, so with both unset only the
  // device is reported.
  if (!CheckEntrySet(ctx, EntryKind::kDevice, device)) return kFailure;
  int protocol = NumberAfterWord(p[3], kTableWords[1]);
  if (protocol == -1) return ParameterFailure(ctx, 3, " pro[0-7]");
  if (protocol == -2) return Fail(ctx, kErr02);
  if (!CheckEntrySet(ctx, EntryKind::kProtocol, protocol)) return kFailure;
  // Numbers are stored, not copies of the entries, so a later set of dev0 also changes where this
  // connection leads, and a reset of dev0 leaves the connection itself set.
  ctx.modbus.tables.connections[number] = {1, static_cast<uint8_t>(device),
                                    static_cast<uint8_t>(protocol)};
  return kSuccess;
}

bool ProjectNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

CommandResult SetProject(Context& ctx, const CommandArgs& args) {
  std::string name = ctx.values.ResolveValue(args.p[2]);
  // Cutting comes before the character check, so abcdefgh! is accepted as abcdefgh. An empty name
  // passes the loop and is stored as it is.
  if (name.size() > kProjectNameLength) name.resize(kProjectNameLength);
  for (char c : name)
    if (!ProjectNameCharacter(c)) return Fail(ctx, kErr14);
  ctx.projectName = name;
  return kSuccess;
}

// A stored index outside its table shows as "?".
std::string WordOrUnknown(const char* word) { return word != nullptr ? word : "?"; }

void ShowDevice(Context& ctx, const DeviceEntry& e) {
  Say(ctx, kMsg07, e.deviceName.Str());
  if (e.deviceType == 0) {
    Say(ctx, kMsg08, std::to_string(e.port));
  } else if (e.deviceType == 1) {
    Say(ctx, kMsg09, WordOrUnknown(BaudRateWord(e.baudRateIndex)));
    char parity = ParityLetter(e.parityIndex);
    std::string settings = std::to_string(e.dataBits);
    // ParityLetter gives 0 for an index outside its table. Otherwise the lowercase letter is
    // shifted to uppercase, so 8, n and 1 show as 8N1.
    settings += parity != 0 ? static_cast<char>(parity - 'a' + 'A') : '?';
    settings += std::to_string(e.stopBits);
    Say(ctx, kMsg10, settings);
  }
}

void ShowProtocol(Context& ctx, const ProtocolEntry& e) {
  Say(ctx, kMsg11, WordOrUnknown(ProtocolWord(e.protocolType)));
  if (AddressesHost(e.protocolType)) {
    Say(ctx, kMsg12, e.ipAddress.Str());
    // The unit id of a tcp or tls entry is shown once it is not the 0 of a fresh entry.
    if (e.uid != 0) Say(ctx, kMsg13, std::to_string(e.uid));
  } else if (e.protocolType < 2) {
    Say(ctx, kMsg13, std::to_string(e.uid));
  }
}

}  // namespace

CommandResult CmdSet(Context& ctx, const CommandArgs& args) {
  auto ref = EntryOrReport(ctx, args.p[1]);
  if (!ref) return kFailure;
  // The name has no bearing on where a link leads, so this path returns before the links are
  // closed.
  if (ref->project) return SetProject(ctx, args);
  // This runs before the parameters are checked, so a set that is then refused has closed the
  // links as well.
  CloseKeptLinks(ctx);
  switch (ref->kind) {
    case EntryKind::kDevice:
      return SetDevice(ctx, ref->number, args);
    case EntryKind::kProtocol:
      return SetProtocol(ctx, ref->number, args);
    case EntryKind::kConnection:
      return SetConnection(ctx, ref->number, args);
  }
  return kFailure;
}

CommandResult CmdGet(Context& ctx, const CommandArgs& args) {
  auto ref = EntryOrReport(ctx, args.p[1]);
  if (!ref) return kFailure;
  if (ref->project) {
    ctx.console.WriteLine(ctx.projectName);
    return kSuccess;
  }
  // Asking for an unset entry is not a failure: its line is printed and the result is 0.
  if (!CheckEntrySet(ctx, ref->kind, ref->number)) return kSuccess;
  ctx.console.WriteLine(std::string(kTableWords[static_cast<int>(ref->kind)]) +
                        std::to_string(ref->number) + ":");
  switch (ref->kind) {
    case EntryKind::kDevice:
      ShowDevice(ctx, ctx.modbus.tables.devices[ref->number]);
      break;
    case EntryKind::kProtocol:
      ShowProtocol(ctx, ctx.modbus.tables.protocols[ref->number]);
      break;
    case EntryKind::kConnection: {
      const ConnectionEntry& e = ctx.modbus.tables.connections[ref->number];
      // The numbers are shown as stored, without looking up the entries they name.
      Say(ctx, kMsg07, kTableWords[0] + std::to_string(e.device));
      Say(ctx, kMsg11, kTableWords[1] + std::to_string(e.protocol));
      break;
    }
  }
  return kSuccess;
}

CommandResult CmdReset(Context& ctx, const CommandArgs& args) {
  auto ref = EntryOrReport(ctx, args.p[1]);
  if (!ref) return kFailure;
  if (ref->project) {
    ctx.projectName = kDefaultProject;
    return kSuccess;
  }
  // Only the valid byte is cleared. The other fields keep their values, and connections that name
  // this entry are not touched.
  ValidByte(ctx.modbus.tables, ref->kind, ref->number) = 0;
  CloseKeptLinks(ctx);
  return kSuccess;
}

}  // namespace quorvant
