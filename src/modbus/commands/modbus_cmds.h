// The handlers of the Modbus commands, and what the program does with the
// traffic log after each command.
#pragma once

#include <cstdint>

#include "shell/dispatcher.h"

namespace quorvant {

// modbus/commands/connection_cmds.cpp
CommandResult CmdSet(Context& ctx, const CommandArgs& args);
CommandResult CmdGet(Context& ctx, const CommandArgs& args);
CommandResult CmdReset(Context& ctx, const CommandArgs& args);
// modbus/commands/transfer.cpp
CommandResult CmdRead(Context& ctx, const CommandArgs& args);
CommandResult CmdWrite(Context& ctx, const CommandArgs& args);
CommandResult CmdCopy(Context& ctx, const CommandArgs& args);
// modbus/commands/serve.cpp
CommandResult CmdMbsrv(Context& ctx, const CommandArgs& args);
CommandResult CmdMbgw(Context& ctx, const CommandArgs& args);
// modbus/commands/serial_console.cpp
CommandResult CmdSercons(Context& ctx, const CommandArgs& args);
CommandResult CmdSerread(Context& ctx, const CommandArgs& args);
CommandResult CmdSerwrite(Context& ctx, const CommandArgs& args);
// modbus/commands/timing_cmd.cpp
CommandResult CmdTiming(Context& ctx, const CommandArgs& args);
// "classic" or "fast", as the timing command and the configuration file write it.
const char* TimingWord(uint8_t mode);
// modbus/commands/diagnostics.cpp
CommandResult CmdMbinfo(Context& ctx, const CommandArgs& args);
CommandResult CmdMbping(Context& ctx, const CommandArgs& args);
CommandResult CmdScan(Context& ctx, const CommandArgs& args);
// modbus/commands/poll.cpp
CommandResult CmdPoll(Context& ctx, const CommandArgs& args);
// modbus/commands/mblog.cpp
CommandResult CmdMblog(Context& ctx, const CommandArgs& args);
// Run after each command: says once per run of failed writes that traffic
// log lines were lost, and how many in all.
void ReportTrafficLoss(Context& ctx);
// modbus/commands/tls_cmd.cpp: the tls command once its settings are read
// again (app/program_config.cpp): the files and roles shown and loaded.
CommandResult CheckTls(Context& ctx);

}  // namespace quorvant
