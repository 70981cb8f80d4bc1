// The checks over the connection tables, with their lines.
#include "modbus/commands/entry_checks.h"

#include <string>

#include "modbus/commands/modbus_state.h"
#include "shell/report.h"

namespace quorvant {

bool CheckEntrySet(Context& ctx, EntryKind kind, int number) {
  if (EntrySet(ctx.modbus.tables, kind, number)) return true;
  // The enum's value picks the word, so kTableWords must keep the order of EntryKind.
  ctx.console.Write(kTableWords[static_cast<int>(kind)] + std::to_string(number));
  Say(ctx, kMsg06);
  return false;
}

bool CheckConnectionSet(Context& ctx, int connection) {
  // Must come before the table is indexed: it refuses numbers outside 0..7.
  if (!CheckEntrySet(ctx, EntryKind::kConnection, connection)) return false;
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  // The chain stops at the first failure, so at most one line is printed and the pairing is judged
  // only for entries that are set.
  return CheckEntrySet(ctx, EntryKind::kProtocol, con.protocol) &&
         CheckEntrySet(ctx, EntryKind::kDevice, con.device) &&
         CheckPairing(ctx, con.protocol, con.device);
}

bool CheckPairing(Context& ctx, int protocol, int device) {
  if (PairingWorks(ctx.modbus.tables, protocol, device)) return true;
  ctx.console.Write(ctx.Text(kHlp07));
  ctx.console.Write("dev" + std::to_string(device));
  ctx.console.WriteLine(ctx.Text(kHlp08));
  return false;
}

std::optional<int> ConnectionOrReport(Context& ctx, int ordinal, std::string_view text) {
  int number = NumberAfterWord(text, kTableWords[2]);
  // Entry 0 is valid, so only a negative result means that the word did not match.
  if (number >= 0) return number;
  SayParameter(ctx, ordinal, " con[0-7]");
  return std::nullopt;
}

}  // namespace quorvant
