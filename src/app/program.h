// The composition root: the program's parts, each of its folder's type, built
// over what the program reaches outside itself, and the Context that hands
// them to the handlers. main builds one over the host's console, clock,
// serial port, network, broker and certificate loader; a test builds one over
// its doubles.
#pragma once

#include "modbus/commands/modbus_state.h"
#include "modbus/map/map_binding.h"
#include "mqtt/broker.h"
#include "mqtt/mqtt_session.h"
#include "outputs/http_client.h"
#include "script/script_buffer.h"
#include "shell/context.h"
#include "site/site_state.h"
#include "shell/history.h"
#include "shell/settings.h"
#include "values/register_buffer.h"
#include "values/value_table.h"

namespace quorvant {

struct Program {
  Program(Console& console, Clock& clock, SerialPort& serial, Network& net, Broker& broker,
          TlsLoader& tls, HttpClient& http = NoHttpClient());
  // A program that reaches no broker and loads no certificates.
  Program(Console& console, Clock& clock, SerialPort& serial, Network& net);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The parts, by the folder that owns their type; the Context below refers
  // to each.
  ProgramSettings settings;  // shell/
  CommandHistory history;    // shell/
  ValueTable values;         // values/
  RegisterBuffer registers;  // values/
  ScriptState script;        // script/
  MapBindings maps;          // modbus/map/
  MqttSession mqtt;          // mqtt/
  ModbusState modbus;        // modbus/commands/
  OutputParts outputs;       // outputs/
  SiteState site;            // site/

  Context ctx;
};

}  // namespace quorvant
