// The program's command table, checked as it is compiled, and what the
// dispatcher does around every command.
//
// How to add a command: append its entry at the next index (the index
// numbers its two help texts and never changes), give it a handler declared
// in the handler header of its folder (values/calc_cmds.h, files/file_cmds.h,
// ...; a command of a family takes the family's handler and a line in the
// family's table of operations, under its name), add the two catalog texts
// (desNN after the last des entry, usgNN after the last usg entry, in
// message_ids.h and catalog_texts.cpp) and raise kCommandCount. paramCount
// above 7 passes trailing words too. A form of another command that has a
// handler of its own (`print map ...`) goes into that command's forms, not
// into a test in its handler. The checks below the table hold the rest:
// indexes in order, help keys by index, names unique.
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/app_cmds.h"
#include "files/file_cmds.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/map/map_cmds.h"
#include "mqtt/mqtt_cmd.h"
#include "script/script_cmds.h"
#include "site/site_cmds.h"
#include "values/calc_cmds.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr bool kWithLine = true;
constexpr bool kNoLine = false;

// The forms served by the register map (modbus/map/): a connection's
// points by name.
constexpr CommandForm kLetForms[] = {
    {{"map", "con?"}, LetMap},                           // let map con? NAME [$]VALUE
    {{"$VARIABLE", "map", "con?"}, LetVariableFromMap},  // let $VARIABLE map con? NAME
};
constexpr CommandForm kPrintForms[] = {{{"map"}, PrintMap}};          // print map con? [NAME ...]
constexpr CommandForm kReadForms[] = {{{"con?", "map"}, ReadMap}};    // read con? map [NAME ...]
constexpr CommandForm kWriteForms[] = {{{"con?", "map"}, WriteMap}};  // write con? map NAME VALUE
constexpr CommandForm kPollForms[] = {{{"con?", "map"}, PollMap}};    // poll con? map [NAME ...]
constexpr CommandForm kMbsrvForms[] = {{{"con?", "sim"}, ServeSimulation}};  // mbsrv con? sim ...
// exit CODE; plain exit is the caller's to act upon.
constexpr CommandForm kExitForms[] = {{{"CODE?"}, CmdExitCode}};

}  // namespace

// name, handler, index, help, usage, paramCount[, wantsLine, moreUsage, forms]
constexpr CommandSpec kCommandTable[kCommandCount] = {
    {"copy", CmdCopy, 0, kDes00, kUsg00, 6},
    {"exit", nullptr, 1, kDes01, kUsg01, 1, kNoLine, kOut01, kExitForms},
    {"get", CmdGet, 2, kDes02, kUsg02, 1},
    {"help", CmdHelp, 3, kDes03, kUsg03, 1},
    {"let", CmdLet, 4, kDes04, kUsg04, 5, kNoLine, kHlp01, kLetForms},
    {"print", CmdPrint, 5, kDes05, kUsg05, 15, kNoLine, kHlp02, kPrintForms},
    {"read", CmdRead, 6, kDes06, kUsg06, 15, kNoLine, kHlp10, kReadForms},
    {"reset", CmdReset, 7, kDes07, kUsg07, 1},
    {"set", CmdSet, 8, kDes08, kUsg08, 7, kNoLine, kHlp03},
    {"date", CmdDate, 9, kDes09, kUsg09, 0},
    {"ver", CmdVer, 10, kDes10, kUsg10, 0},
    {"write", CmdWrite, 11, kDes11, kUsg11, 7, kNoLine, kHlp04, kWriteForms},
    {"cls", CmdCls, 12, kDes12, kUsg12, 0},
    {"savecfg", CmdSavecfg, 13, kDes13, kUsg13, 1},
    {"loadcfg", CmdLoadcfg, 14, kDes14, kUsg14, 1},
    {"expreg", CmdExpreg, 15, kDes15, kUsg15, 4},
    {"exphis", CmdExphis, 16, kDes16, kUsg16, 1},
    {"conv", CmdConv, 17, kDes17, kUsg17, 3},
    {"savereg", CmdSavereg, 18, kDes18, kUsg18, 1},
    {"loadreg", CmdLoadreg, 19, kDes19, kUsg19, 1},
    {"var", CmdVar, 20, kDes20, kUsg20, 2},
    {"color", CmdColor, 21, kDes21, kUsg21, 5},
    {"impreg", CmdImpreg, 22, kDes22, kUsg22, 1},
    {"and", BitFamily, 23, kDes23, kUsg23, 3},
    {"or", BitFamily, 24, kDes24, kUsg24, 3},
    {"not", BitFamily, 25, kDes25, kUsg25, 3},
    {"xor", BitFamily, 26, kDes26, kUsg26, 3},
    {"shl", BitFamily, 27, kDes27, kUsg27, 3},
    {"shr", BitFamily, 28, kDes28, kUsg28, 3},
    {"add", ArithFamily, 29, kDes29, kUsg29, 4},
    {"sub", ArithFamily, 30, kDes30, kUsg30, 4},
    {"mul", ArithFamily, 31, kDes31, kUsg31, 4},
    {"div", ArithFamily, 32, kDes32, kUsg32, 4},
    {"dump", CmdDump, 33, kDes33, kUsg33, 2},
    {"pause", CmdPause, 34, kDes34, kUsg34, 1},
    {"sercons", CmdSercons, 35, kDes35, kUsg35, 1},
    {"serread", CmdSerread, 36, kDes36, kUsg36, 2},
    {"serwrite", CmdSerwrite, 37, kDes37, kUsg37, 2},
    {"echo", CmdEcho, 38, kDes38, kUsg38, 1},
    {"loadscr", CmdLoadscr, 39, kDes39, kUsg39, 1},
    {"run", CmdRun, 40, kDes40, kUsg40, 1},
    {"list", CmdList, 41, kDes41, kUsg41, 0},
    {"round", ArithFamily, 42, kDes42, kUsg42, 4},
    {"cos", ArithFamily, 43, kDes43, kUsg43, 4},
    {"cotan", ArithFamily, 44, kDes44, kUsg44, 4},
    {"dec", ArithFamily, 45, kDes45, kUsg45, 4},
    {"exp", ArithFamily, 46, kDes46, kUsg46, 4},
    {"idiv", ArithFamily, 47, kDes47, kUsg47, 4},
    {"imod", ArithFamily, 48, kDes48, kUsg48, 4},
    {"inc", ArithFamily, 49, kDes49, kUsg49, 4},
    {"ln", ArithFamily, 50, kDes50, kUsg50, 4},
    {"mulinv", ArithFamily, 51, kDes51, kUsg51, 4},
    {"odd", ArithFamily, 52, kDes52, kUsg52, 4},
    {"rnd", ArithFamily, 53, kDes53, kUsg53, 4},
    {"tan", ArithFamily, 54, kDes54, kUsg54, 4},
    {"sin", ArithFamily, 55, kDes55, kUsg55, 4},
    {"sqr", ArithFamily, 56, kDes56, kUsg56, 4},
    {"sqrt", ArithFamily, 57, kDes57, kUsg57, 4},
    {"roll", BitFamily, 58, kDes58, kUsg58, 3},
    {"rolr", BitFamily, 59, kDes59, kUsg59, 3},
    {"upcase", StringFamily, 60, kDes60, kUsg60, 3},
    {"length", StringFamily, 61, kDes61, kUsg61, 3},
    {"lowcase", StringFamily, 62, kDes62, kUsg62, 3},
    {"stritem", StringFamily, 63, kDes63, kUsg63, 3},
    {"chr", StringFamily, 64, kDes64, kUsg64, 3},
    {"ord", StringFamily, 65, kDes65, kUsg65, 3},
    {"const", CmdConst, 66, kDes66, kUsg66, 2},
    {"bit", BitFamily, 67, kDes67, kUsg67, 3},
    {"pow", ArithFamily, 68, kDes68, kUsg68, 4},
    {"goto", CmdGoto, 69, kDes69, kUsg69, 1},
    {"if", CmdIf, 70, kDes70, kUsg70, 4, kWithLine, kOut02},
    {"for", CmdFor, 71, kDes71, kUsg71, 5, kWithLine},
    {"label", CmdLabel, 72, kDes72, kUsg72, 1},
    {"mbsrv", CmdMbsrv, 73, kDes73, kUsg73, 15, kNoLine, kSim13, kMbsrvForms},
    {"mbgw", CmdMbgw, 74, kDes74, kUsg74, 2},
    {"inrange", ArithFamily, 75, kDes75, kUsg75, 4},
    {"mklrc", StringFamily, 76, kDes76, kUsg76, 3},
    {"mkcrc", StringFamily, 77, kDes77, kUsg77, 3},
    {"pow2", ArithFamily, 78, kDes78, kUsg78, 4},
    {"ascii", CmdAscii, 79, kDes79, kUsg79, 1},
    {"beep", CmdBeep, 80, kDes80, kUsg80, 0},
    {"avg", CmdAvg, 81, kDes81, kUsg81, 6},
    {"prop", CmdProp, 82, kDes82, kUsg82, 6},
    {"concat", StringFamily, 83, kDes83, kUsg83, 3},
    {"strdel", StringFamily, 84, kDes84, kUsg84, 3},
    {"strfind", StringFamily, 85, kDes85, kUsg85, 3},
    {"strins", StringFamily, 86, kDes86, kUsg86, 3},
    {"strrepl", StringFamily, 87, kDes87, kUsg87, 3},
    {"varmon", CmdVarmon, 88, kDes88, kUsg88, 2},
    {"applog", CmdApplog, 89, kDes89, kUsg89, 7},
    {"cron", CmdCron, 90, kDes90, kUsg90, 3},
    {"edit", CmdEdit, 91, kDes91, kUsg91, 1},
    {"erase", CmdErase, 92, kDes92, kUsg92, 0},
    {"savescr", CmdSavescr, 93, kDes93, kUsg93, 1},
    {"timing", CmdTiming, 94, kDes94, kUsg94, 2},
    {"mbinfo", CmdMbinfo, 95, kDes95, kUsg95, 1},
    {"mbping", CmdMbping, 96, kDes96, kUsg96, 2},
    {"scan", CmdScan, 97, kDes97, kUsg97, 3},
    {"poll", CmdPoll, 98, kDes98, kUsg98, 15, kNoLine, kMap47, kPollForms},
    {"mblog", CmdMblog, 99, kDes99, kUsg99, 1},
    {"map", CmdMap, 100, kDes100, kUsg100, 3, kNoLine, kSim14},
    {"mqtt", CmdMqtt, 101, kDes101, kUsg101, 6},
    {"tls", CmdTls, 102, kDes102, kUsg102, 0},
    {"site", CmdSite, 103, kDes103, kUsg103, 2},
    {"collect", CmdCollect, 104, kDes104, kUsg104, 4},
};

namespace {

constexpr bool IsLowerName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// A form names at least one word to match exactly (exit, whose own form has
// no parameters, may take any), its words leave no gap, and they all lie
// within the parameters the command is given.
constexpr bool FormsAreSound(const CommandSpec& command) {
  for (const CommandForm& form : command.forms) {
    int count = 0;
    bool literal = false;
    for (int i = 0; i < kMaxFormWords; ++i) {
      const std::string_view& w = form.words[i];
      if (w.empty()) continue;
      if (count != i) return false;
      ++count;
      if (w.front() != '$' && w.back() != '?') literal = true;
    }
    if (!(literal || command.handler == nullptr) || count > command.paramCount ||
        form.handler == nullptr)
      return false;
  }
  return true;
}

template <class Rule>
constexpr bool EveryEntry(Rule rule) {
  for (int i = 0; i < kCommandCount; ++i)
    if (!rule(i, kCommandTable[i])) return false;
  return true;
}

// The table's indexes in the order of their names.
static_assert(kCommandCount <= 256, "kByName holds indexes as bytes");
constexpr std::array<uint8_t, kCommandCount> kByName = [] {
  std::array<uint8_t, kCommandCount> order{};
  for (int i = 0; i < kCommandCount; ++i) order[i] = static_cast<uint8_t>(i);
  std::sort(order.begin(), order.end(),
            [](int a, int b) { return kCommandTable[a].name < kCommandTable[b].name; });
  return order;
}();

constexpr bool NamesAreUnique() {
  for (int i = 1; i < kCommandCount; ++i)
    if (!(kCommandTable[kByName[i - 1]].name < kCommandTable[kByName[i]].name)) return false;
  return true;
}

static_assert(kDes00 + kCommandCount == kUsg00, "one description per command");
static_assert(EveryEntry([](int i, const CommandSpec& c) { return c.index == i; }),
              "entries in index order");
static_assert(EveryEntry([](int i, const CommandSpec& c) {
                return c.help == kDes00 + i && c.usage == kUsg00 + i;
              }),
              "desNN and usgNN by index");
static_assert(EveryEntry([](int, const CommandSpec& c) { return IsLowerName(c.name); }),
              "names of lower-case letters and digits");
static_assert(EveryEntry([](int, const CommandSpec& c) {
                return (c.handler == nullptr) == (c.name == "exit");
              }),
              "a handler for every command but exit");
static_assert(EveryEntry([](int, const CommandSpec& c) { return FormsAreSound(c); }),
              "forms that name a word, without gaps, within the parameters");
static_assert(NamesAreUnique(), "every name once");

bool NamesVariable(const Context& ctx, std::string_view text) {
  return ctx.values.IsVariableRef(text);
}

// After every command: lost traffic log lines said once, and its result in
// `$?`; the next command tells its own first failure in $mbresult.
void AfterCommand(Context& ctx, bool ran) {
  if (ran) ReportTrafficLoss(ctx);
  ctx.values.SetValue(0, std::to_string(ctx.lastResult));
  ctx.modbus.failureTold = false;
}

constexpr CommandTable kProgramCommands{kCommandTable, kByName, NamesVariable, AfterCommand};

}  // namespace

const CommandTable& ProgramCommands() { return kProgramCommands; }

}  // namespace quorvant
