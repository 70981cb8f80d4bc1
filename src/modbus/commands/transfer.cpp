// The transfer commands read, write and copy, and the dispatch of a transfer
// to the client of the connection's protocol.
#include <algorithm>
#include <optional>

#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "shell/report.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr int kMaxCount = 125;

// Write function codes by register type (dinp, coil, ireg, hreg); 0 where
// the type cannot be written.
constexpr ModbusFunction kWriteFunctions[] = {ModbusFunction{}, kWriteCoils, ModbusFunction{},
                                              kWriteHoldingRegisters};
constexpr ModbusFunction kSingleWriteFunctions[] = {ModbusFunction{}, kWriteSingleCoil,
                                                    ModbusFunction{}, kWriteSingleRegister};
// The last word of "write ... single": each cell its own request.
constexpr std::string_view kSingleWord = "single";
// "write con? hreg ADDRESS mask AND OR": function 22 on one register.
constexpr std::string_view kMaskWord = "mask";
// "write con? hreg ADDRESS COUNT read ADDRESS [COUNT]": function 23.
constexpr std::string_view kReadWord = "read";

// The count defaults to 1. Its upper bound keeps the last cell at 9999, so a
// transfer never reaches past the register buffer.
std::optional<int> CountOrReport(Context& ctx, int ordinal, std::string_view text, int address,
                                 int most = kMaxCount) {
  if (text.empty()) return 1;
  return IntegerOrReport(ctx, ordinal, text, 1, std::min(most, kLastAddress - address + 1));
}

// Checks the connection, then its protocol, then its device, and runs the
// transaction on the connection's route; an unknown protocol type does
// nothing. False when a TCP stream failed the transfer.
bool RunOnConnection(Context& ctx, int connection, const TransactionRequest& request) {
  if (!CheckConnectionSet(ctx, connection)) return true;
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  return RunAndSay(ctx, request, con.protocol, con.device);
}

// A transfer of `count` cells from `address` on, the local cells and the
// slave's alike.
bool RunTransfer(Context& ctx, ModbusFunction function, int connection, int address, int count) {
  const ModbusRequest request{0, function, static_cast<uint16_t>(address),
                              static_cast<uint16_t>(count)};
  return RunOnConnection(ctx, connection, {.request = request, .cells = true});
}

// write con? hreg ADDRESS mask AND OR: the slave's register becomes
// (register AND and) OR (or AND NOT and); the local cell is left as it is.
CommandResult MaskWrite(Context& ctx, const CommandArgs& args, int connection, int address) {
  const auto& p = args.p;
  if (p[5].empty() || p[6].empty()) return Fail(ctx, kErr05);
  auto andMask = IntegerOrReport(ctx, 5, p[5], 0, 0xFFFF);
  if (!andMask) return kFailure;
  auto orMask = IntegerOrReport(ctx, 6, p[6], 0, 0xFFFF);
  if (!orMask) return kFailure;
  ModbusRequest request{0, kMaskWriteRegister, static_cast<uint16_t>(address), 1};
  request.andMask = static_cast<uint16_t>(*andMask);
  request.orMask = static_cast<uint16_t>(*orMask);
  return RunOnConnection(ctx, connection, {.request = request}) ? kSuccess : kFailure;
}

// write con? hreg ADDRESS COUNT read ADDRESS [COUNT]: one exchange that
// writes the `hreg` cells of the first range (the slave writes first) and
// reads the second into the `hreg` cells.
CommandResult ReadWrite(Context& ctx, const CommandArgs& args, int connection, int address) {
  const auto& p = args.p;
  if (p[4].empty() || p[6].empty()) return Fail(ctx, kErr05);
  auto count = CountOrReport(ctx, 4, p[4], address, kMaxReadWriteWrites);
  if (!count) return kFailure;
  auto readAddress = IntegerOrReport(ctx, 6, p[6], kFirstAddress, kLastAddress);
  if (!readAddress) return kFailure;
  auto readCount = CountOrReport(ctx, 7, p[7], *readAddress);
  if (!readCount) return kFailure;
  ModbusRequest request{0, kReadWriteRegisters, static_cast<uint16_t>(*readAddress),
                        static_cast<uint16_t>(*readCount)};
  request.writeAddress = static_cast<uint16_t>(address);
  request.writeCount = static_cast<uint16_t>(*count);
  return RunOnConnection(ctx, connection, {.request = request}) ? kSuccess : kFailure;
}

// read and write: p1 connection, p2 type, p3 address, p4 count. write takes
// the word "single" in place of the count or after it; any other word after
// the count is dropped, as surplus parameters always are.
CommandResult ReadOrWrite(Context& ctx, const CommandArgs& args, bool write) {
  const auto& p = args.p;
  const bool single = write && (p[4] == kSingleWord || p[5] == kSingleWord);
  std::string_view countText = p[4];
  if (write && p[4] == kSingleWord) countText = {};
  if (p[1].empty() || p[2].empty() || p[3].empty()) return Fail(ctx, kErr05);
  auto connection = ConnectionOrReport(ctx, 1, p[1]);
  if (!connection) return kFailure;
  std::optional<int> type;
  if (write) {
    type = WordOrReport(ctx, 2, p[2], {"coil", "hreg"});
    if (type) type = *type == 0 ? kCoil : kHreg;
  } else {
    type = WordOrReport(ctx, 2, p[2], {"dinp", "coil", "ireg", "hreg"});
  }
  if (!type) return kFailure;
  auto address = IntegerOrReport(ctx, 3, p[3], kFirstAddress, kLastAddress);
  if (!address) return kFailure;
  const bool mask = write && p[4] == kMaskWord;
  const bool readBack = write && p[5] == kReadWord;
  if ((mask || readBack) && *type != kHreg) return ParameterFailure(ctx, 2, " hreg");
  if (mask) return MaskWrite(ctx, args, *connection, *address);
  if (readBack) return ReadWrite(ctx, args, *connection, *address);
  auto count = CountOrReport(ctx, 4, countText, *address);
  if (!count) return kFailure;
  const ModbusFunction function = !write  ? kReadFunctions[*type]
                                  : single ? kSingleWriteFunctions[*type]
                                           : kWriteFunctions[*type];
  bool done = RunTransfer(ctx, function, *connection, *address, *count);
  return done ? kSuccess : kFailure;
}

}  // namespace

CommandResult CmdRead(Context& ctx, const CommandArgs& args) {
  return ReadOrWrite(ctx, args, false);
}

CommandResult CmdWrite(Context& ctx, const CommandArgs& args) {
  return ReadOrWrite(ctx, args, true);
}

// copy: reads source cells from one connection and writes the target type's
// cells, at the same address and count, to another; the write runs whatever
// the read did.
CommandResult CmdCopy(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  for (int i = 1; i <= 5; ++i)
    if (p[i].empty()) return Fail(ctx, kErr05);
  auto source = ConnectionOrReport(ctx, 1, p[1]);
  if (!source) return kFailure;
  auto sourceType = WordOrReport(ctx, 2, p[2], {"dinp", "coil", "ireg", "hreg"});
  if (!sourceType) return kFailure;
  auto target = ConnectionOrReport(ctx, 3, p[3]);
  if (!target) return kFailure;
  const int targetType = *sourceType <= kCoil ? kCoil : kHreg;
  if (p[4] != kRegisterTypeWords[targetType])
    return ParameterFailure(ctx, 4, std::string(" ") + kRegisterTypeWords[targetType]);
  auto address = IntegerOrReport(ctx, 5, p[5], kFirstAddress, kLastAddress);
  if (!address) return kFailure;
  auto count = CountOrReport(ctx, 6, p[6], *address);
  if (!count) return kFailure;
  bool read = RunTransfer(ctx, kReadFunctions[*sourceType], *source, *address, *count);
  bool written = RunTransfer(ctx, kWriteFunctions[targetType], *target, *address, *count);
  return read && written ? kSuccess : kFailure;
}

}  // namespace quorvant
