// The command table. How to add a command: append its word at the next index
// (the index is its identity: it selects the handler, is passed to the family
// handlers and numbers the desNN and usgNN help texts), give it a handler of
// its family, add the two catalog texts (desNN after the last des entry,
// usgNN after the last usg entry, in message_ids.h and catalog_texts.cpp),
// and raise kCommandCount. paramCount above 7 passes trailing words too.
#include "shell/command_table.h"

#include "shell/handlers.h"

namespace quorvant {

// Each row gives the word, its handler, how many parameters are passed and whether the cleaned
// line goes along. Rows of one family share a handler, which tells them apart only by index, so
// inserting or removing a row in the middle would make later words run as other operations and
// show the wrong help. The trailing numbers are comments the compiler does not read. Too many rows
// fail to compile, but too few leave the last ones zeroed, with an empty word and a null handler;
// the check on the last word below catches that.
constexpr CommandSpec kCommandTable[kCommandCount] = {
    {"copy", CmdCopy, 6, false},        // 0
    {"exit", nullptr, 0, false},        // 1
    {"get", CmdGet, 1, false},          // 2
    {"help", CmdHelp, 1, false},        // 3
    {"let", CmdLet, 5, false},          // 4
    {"print", CmdPrint, 15, false},     // 5
    {"read", CmdRead, 15, false},       // 6
    {"reset", CmdReset, 1, false},      // 7
    {"set", CmdSet, 7, false},          // 8
    {"date", CmdDate, 0, false},        // 9
    {"ver", CmdVer, 0, false},          // 10
    {"write", CmdWrite, 7, false},      // 11
    {"cls", CmdCls, 0, false},          // 12
    {"savecfg", CmdSavecfg, 1, false},  // 13
    {"loadcfg", CmdLoadcfg, 1, false},  // 14
    {"expreg", CmdExpreg, 4, false},    // 15
    {"exphis", CmdExphis, 1, false},    // 16
    {"conv", CmdConv, 3, false},        // 17
    {"savereg", CmdSavereg, 1, false},  // 18
    {"loadreg", CmdLoadreg, 1, false},  // 19
    {"var", CmdVar, 2, false},          // 20
    {"color", CmdColor, 5, false},      // 21
    {"impreg", CmdImpreg, 1, false},    // 22
    {"and", BitFamily, 3, false},       // 23
    {"or", BitFamily, 3, false},        // 24
    {"not", BitFamily, 3, false},       // 25
    {"xor", BitFamily, 3, false},       // 26
    {"shl", BitFamily, 3, false},       // 27
    {"shr", BitFamily, 3, false},       // 28
    {"add", ArithFamily, 4, false},     // 29
    {"sub", ArithFamily, 4, false},     // 30
    {"mul", ArithFamily, 4, false},     // 31
    {"div", ArithFamily, 4, false},     // 32
    {"dump", CmdDump, 2, false},        // 33
    {"pause", CmdPause, 1, false},      // 34
    {"sercons", CmdSercons, 1, false},  // 35
    {"serread", CmdSerread, 2, false},  // 36
    {"serwrite", CmdSerwrite, 2, false},// 37
    {"echo", CmdEcho, 1, false},        // 38
    {"loadscr", CmdLoadscr, 1, false},  // 39
    {"run", CmdRun, 1, false},          // 40
    {"list", CmdList, 0, false},        // 41
    {"round", ArithFamily, 4, false},   // 42
    {"cos", ArithFamily, 4, false},     // 43
    {"cotan", ArithFamily, 4, false},   // 44
    {"dec", ArithFamily, 4, false},     // 45
    {"exp", ArithFamily, 4, false},     // 46
    {"idiv", ArithFamily, 4, false},    // 47
    {"imod", ArithFamily, 4, false},    // 48
    {"inc", ArithFamily, 4, false},     // 49
    {"ln", ArithFamily, 4, false},      // 50
    {"mulinv", ArithFamily, 4, false},  // 51
    {"odd", ArithFamily, 4, false},     // 52
    {"rnd", ArithFamily, 4, false},     // 53
    {"tan", ArithFamily, 4, false},     // 54
    {"sin", ArithFamily, 4, false},     // 55
    {"sqr", ArithFamily, 4, false},     // 56
    {"sqrt", ArithFamily, 4, false},    // 57
    {"roll", BitFamily, 3, false},      // 58
    {"rolr", BitFamily, 3, false},      // 59
    {"upcase", StringFamily, 3, false}, // 60
    {"length", StringFamily, 3, false}, // 61
    {"lowcase", StringFamily, 3, false},// 62
    {"stritem", StringFamily, 3, false},// 63
    {"chr", StringFamily, 3, false},    // 64
    {"ord", StringFamily, 3, false},    // 65
    {"const", CmdConst, 2, false},      // 66
    {"bit", BitFamily, 3, false},       // 67
    {"pow", ArithFamily, 4, false},     // 68
    {"goto", CmdGoto, 1, false},        // 69
    {"if", CmdIf, 4, true},             // 70
    {"for", CmdFor, 5, true},           // 71
    {"label", CmdLabel, 1, false},      // 72
    {"mbsrv", CmdMbsrv, 1, false},      // 73
    {"mbgw", CmdMbgw, 2, false},        // 74
    {"inrange", ArithFamily, 4, false}, // 75
    {"mklrc", StringFamily, 3, false},  // 76
    {"mkcrc", StringFamily, 3, false},  // 77
    {"pow2", ArithFamily, 4, false},    // 78
    {"ascii", CmdAscii, 1, false},      // 79
    {"beep", CmdBeep, 0, false},        // 80
    {"avg", CmdAvg, 6, false},          // 81
    {"prop", CmdProp, 6, false},        // 82
    {"concat", StringFamily, 3, false}, // 83
    {"strdel", StringFamily, 3, false}, // 84
    {"strfind", StringFamily, 3, false},// 85
    {"strins", StringFamily, 3, false}, // 86
    {"strrepl", StringFamily, 3, false},// 87
    {"varmon", CmdVarmon, 2, false},    // 88
    {"applog", CmdApplog, 7, false},    // 89
    {"cron", CmdCron, 3, false},        // 90
    {"edit", CmdEdit, 1, false},        // 91
    {"erase", CmdErase, 0, false},      // 92
    {"savescr", CmdSavescr, 1, false},  // 93
    {"timing", CmdTiming, 2, false},    // 94
    {"mbinfo", CmdMbinfo, 1, false},    // 95
    {"mbping", CmdMbping, 2, false},    // 96
    {"scan", CmdScan, 3, false},        // 97
    {"poll", CmdPoll, 15, false},       // 98
    {"mblog", CmdMblog, 1, false},      // 99
    {"map", CmdMap, 3, false},          // 100
    {"mqtt", CmdMqtt, 6, false},        // 101
    {"tls", CmdTls, 0, false},          // 102
};

// Spot checks that the table stays in index order.
static_assert(kCommandTable[0].word == "copy");
// Ties the named index to its row and pins the null handler. Code that calls through the table has
// to deal with `exit` first, because there is no function to call.
static_assert(kCommandTable[kCmdExit].word == "exit" && kCommandTable[kCmdExit].handler == nullptr);
// `kCmdVer` is a plain number in the header, so this check is what links it to the row it is meant
// to name.
static_assert(kCommandTable[kCmdVer].word == "ver");
// The checks sit mostly where a handler run starts or ends, since a row added or lost before such
// a point shifts it. Here "and" opens the bit operations at 23 to 28, and "add" opens the
// arithmetic ones at 29 to 32.
static_assert(kCommandTable[23].word == "and" && kCommandTable[29].word == "add");
// The second arithmetic run goes from 42 to 57; "roll" at 58 returns to the bit family.
static_assert(kCommandTable[42].word == "round" && kCommandTable[58].word == "roll");
// The first string run covers 60 to 65, so "const" at 66 is the first row after it.
static_assert(kCommandTable[60].word == "upcase" && kCommandTable[66].word == "const");
// "if" is the first of the two neighbouring rows that ask for the cleaned line; "inrange" is a
// lone arithmetic row between commands with handlers of their own.
static_assert(kCommandTable[70].word == "if" && kCommandTable[75].word == "inrange");
static_assert(kCommandTable[80].word == "beep" && kCommandTable[88].word == "varmon");
static_assert(kCommandTable[93].word == "savescr" && kCommandTable[94].word == "timing");
static_assert(kCommandTable[99].word == "mblog");
static_assert(kCommandTable[100].word == "map" && kCommandTable[101].word == "mqtt");
// Appending a command and raising `kCommandCount` moves this check to the new row, so the word
// here must change with every addition. If the count is raised without a row, the last word is
// empty and the build stops.
static_assert(kCommandTable[kCommandCount - 1].word == "tls");
// `Description(i)` reads the text at `kDes00 + i`, so the block must be exactly as long as the
// table. With 103 commands the usage texts begin 103 ids after the first description. Were one
// description missing, index 102 would land on `kUsg00` and show the usage of "copy" as the
// description of "tls".
static_assert(kDes00 + kCommandCount == kUsg00, "one description per command");

// The result serves as table index and as the offset into the help texts, so callers must test for
// -1 before using it. Only whole words match: "sav" finds nothing although three commands begin
// with it.
int FindCommand(std::string_view word) {
  // The first match wins, so a word entered twice would leave the later row unreachable by name.
  for (int i = 0; i < kCommandCount; ++i)
    if (kCommandTable[i].word == word) return i;
  return -1;
}

}  // namespace quorvant
