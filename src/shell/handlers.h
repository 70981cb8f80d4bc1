// Every command handler, by family. Each family lives in its own file.
#pragma once

#include "shell/dispatcher.h"

namespace quorvant {

#define QUORVANT_HANDLER(name) CommandResult name(Context& ctx, const CommandArgs& args)

// shell/builtins.cpp
QUORVANT_HANDLER(CmdVer);
QUORVANT_HANDLER(CmdCls);
QUORVANT_HANDLER(CmdBeep);
// shell/help.cpp
QUORVANT_HANDLER(CmdHelp);
// values/var_const.cpp
QUORVANT_HANDLER(CmdVar);
QUORVANT_HANDLER(CmdConst);
// values/let_print.cpp
QUORVANT_HANDLER(CmdLet);
QUORVANT_HANDLER(CmdPrint);
// values/bit_ops.cpp, values/arith.cpp (with inrange), values/string_ops.cpp
QUORVANT_HANDLER(BitFamily);
QUORVANT_HANDLER(ArithFamily);
QUORVANT_HANDLER(StringFamily);
// values/other_calc.cpp
QUORVANT_HANDLER(CmdAvg);
QUORVANT_HANDLER(CmdProp);
QUORVANT_HANDLER(CmdConv);
QUORVANT_HANDLER(CmdAscii);
// values/varmon.cpp
QUORVANT_HANDLER(CmdVarmon);
// modbus/commands/connection_cmds.cpp
QUORVANT_HANDLER(CmdSet);
QUORVANT_HANDLER(CmdGet);
QUORVANT_HANDLER(CmdReset);
// modbus/commands/transfer.cpp
QUORVANT_HANDLER(CmdRead);
QUORVANT_HANDLER(CmdWrite);
QUORVANT_HANDLER(CmdCopy);
// modbus/commands/serve.cpp
QUORVANT_HANDLER(CmdMbsrv);
QUORVANT_HANDLER(CmdMbgw);
// modbus/commands/serial_console.cpp
QUORVANT_HANDLER(CmdSercons);
QUORVANT_HANDLER(CmdSerread);
QUORVANT_HANDLER(CmdSerwrite);
// script/script_cmds.cpp
QUORVANT_HANDLER(CmdLoadscr);
QUORVANT_HANDLER(CmdSavescr);
QUORVANT_HANDLER(CmdList);
QUORVANT_HANDLER(CmdErase);
// script/runner.cpp
QUORVANT_HANDLER(CmdGoto);
QUORVANT_HANDLER(CmdLabel);
// script/control.cpp
QUORVANT_HANDLER(CmdRun);
QUORVANT_HANDLER(CmdIf);
QUORVANT_HANDLER(CmdFor);
QUORVANT_HANDLER(CmdPause);
// script/scheduler.cpp
QUORVANT_HANDLER(CmdCron);
QUORVANT_HANDLER(CmdDate);
// script/applog.cpp, script/editor.cpp, script/exphis.cpp
QUORVANT_HANDLER(CmdApplog);
QUORVANT_HANDLER(CmdEdit);
QUORVANT_HANDLER(CmdExphis);
// files/settings_files.cpp
QUORVANT_HANDLER(CmdSavecfg);
QUORVANT_HANDLER(CmdLoadcfg);
// files/register_files.cpp
QUORVANT_HANDLER(CmdSavereg);
QUORVANT_HANDLER(CmdLoadreg);
// files/export_import.cpp
QUORVANT_HANDLER(CmdExpreg);
QUORVANT_HANDLER(CmdImpreg);
// files/dump.cpp
QUORVANT_HANDLER(CmdDump);
// files/preference_cmds.cpp
QUORVANT_HANDLER(CmdColor);
QUORVANT_HANDLER(CmdEcho);
// modbus/commands/timing_cmd.cpp
QUORVANT_HANDLER(CmdTiming);
// "classic" or "fast", as the timing command and the configuration file write it.
const char* TimingWord(uint8_t mode);
// modbus/commands/diagnostics.cpp
QUORVANT_HANDLER(CmdMbinfo);
QUORVANT_HANDLER(CmdMbping);
QUORVANT_HANDLER(CmdScan);
// modbus/commands/poll.cpp
QUORVANT_HANDLER(CmdPoll);
// modbus/map/map_cmds.cpp: map, and the forms of other commands that name
// a map (the command table routes them here)
QUORVANT_HANDLER(CmdMap);
QUORVANT_HANDLER(PrintMap);            // print map con? [NAME ...]
QUORVANT_HANDLER(LetMap);              // let map con? NAME [$]VALUE
QUORVANT_HANDLER(LetVariableFromMap);  // let $VARIABLE map con? NAME
QUORVANT_HANDLER(ReadMap);             // read con? map [NAME ...]
QUORVANT_HANDLER(WriteMap);            // write con? map NAME [$]VALUE
// modbus/map/map_poll.cpp
QUORVANT_HANDLER(PollMap);  // poll con? map [NAME ...] [every [$]MS] [times [$]N] [csv FILE]
// modbus/commands/mblog.cpp
QUORVANT_HANDLER(CmdMblog);
// Run after each command: says once per run of failed writes that traffic
// log lines were lost, and how many in all.
void ReportTrafficLoss(Context& ctx);
// mqtt/mqtt_cmd.cpp
QUORVANT_HANDLER(CmdMqtt);
// app/program_config.cpp: the [tls] sections read again, then CheckTls
QUORVANT_HANDLER(CmdTls);
// modbus/commands/tls_cmd.cpp: the TLS files and roles shown and loaded
CommandResult CheckTls(Context& ctx);

#undef QUORVANT_HANDLER

}  // namespace quorvant
