// What every handler receives: what the program reaches outside itself, the
// shell's own state, and references to the parts of the program, each owned
// by its folder's type and put together by the composition root
// (app/program.h). Only the shell's types are complete here: a file that
// uses a part includes that part's header (named beside it below).
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "shell/catalog.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "shell/history.h"
#include "shell/settings.h"

namespace quorvant {

struct CommandTable;    // shell/command_table.h
class ValueTable;       // values/value_table.h
struct RegisterBuffer;  // values/register_buffer.h
struct ScriptState;     // script/script_buffer.h
struct MapBindings;     // modbus/map/map_binding.h
class MqttSession;      // mqtt/mqtt_session.h
struct ModbusState;     // modbus/commands/modbus_state.h
struct OutputParts;     // outputs/http_client.h
struct SiteState;       // site/site_state.h

using CommandResult = uint8_t;
constexpr CommandResult kSuccess = 0;
constexpr CommandResult kFailure = 1;

enum RunMode : uint8_t {
  kInteractive = 0,
  kHelpMode = 1,
  kVersionMode = 2,
  kFullScreen = 3,
  kScriptMode = 4,
};

struct Context {
  // What the program reaches outside itself (the serial devices, the network,
  // the one wait and the certificate loader are the Modbus part's).
  Console& console;
  Clock& clock;
  const CommandTable& commands;  // what Dispatch looks a command word up in

  // The parts.
  ProgramSettings& settings;  // the configuration file's preferences
  CommandHistory& history;    // the prompt's lines
  ValueTable& values;         // variables and constants
  RegisterBuffer& registers;  // the four register types
  ScriptState& script;        // the loaded script, the scheduler, a running script's place
  MapBindings& maps;          // map: a register map per connection
  MqttSession& mqtt;          // the broker connection
  ModbusState& modbus;        // connection tables, TCP pool, TLS, traffic log, kept port
  OutputParts& outputs;       // what the outputs reach: the HTTP client
  SiteState& site;            // the site file the collector runs

  // The shell's own state.
  RunMode runMode = kInteractive;
  std::string programDirectory{};  // with a trailing "/"; empty when unknown
  // The project's name, which the prompt shows and the project folder takes.
  std::string projectName = "default";
  int screenWidth = 80;
  int screenHeight = 25;
  MessageCatalog catalog{};
  bool varmonOn = false;
  int clockShown = -1;  // time of day last drawn by ShowClock, in seconds
  CommandResult lastResult = kSuccess;
  // The code `exit CODE` asked the program to end with: no further line runs,
  // the console loop and a script file end, and the process exits with it.
  std::optional<int> exitCode{};
  std::mt19937 random{};

  const std::string& Text(MessageId id) const { return catalog.Text(id); }
};

}  // namespace quorvant
