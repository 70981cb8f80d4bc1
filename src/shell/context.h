// The one object that owns all program state. Every handler receives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "modbus/link/connections.h"
#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tcp_link.h"
#include "modbus/link/tls.h"
#include "modbus/link/traffic_log.h"
#include "modbus/map/map_binding.h"
#include "mqtt/mqtt_session.h"
#include "script/script_buffer.h"
#include "shell/catalog.h"
#include "shell/clock.h"
#include "shell/console.h"
#include "values/register_buffer.h"
#include "values/value_table.h"

namespace quorvant {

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

enum EchoMode : uint8_t { kEchoOff = 0, kEchoOn = 1, kEchoHex = 2 };

// classic: serial exchanges paced by 10 ms passes; fast: at the pace of the
// line, with a response timeout.
enum TimingMode : uint8_t { kTimingClassic = 0, kTimingFast = 1 };
constexpr int kDefaultTimeoutMs = 1000;
constexpr int kMinTimeoutMs = 10;
constexpr int kMaxTimeoutMs = 60000;
// Fast timing: how long a serial port stays open after its last exchange.
constexpr int kDefaultPortIdleMs = 1000;
constexpr int kMaxPortIdleMs = 3'600'000;

constexpr int kHistorySlots = 256;

struct CommandHistory {
  std::array<std::string, kHistorySlots> lines;
  int histlast = 0;  // lines stored, 0-256
  int histitem = 0;  // browsing cursor, 0-histlast

  void Add(const std::string& line);
};

// Preferences kept in the program configuration file.
struct ProgramSettings {
  int foregroundColor = 7;
  int backgroundColor = 0;
  int receivedTextColor = 10;
  int transmittedTextColor = 12;
  int varmonColor = 14;
  uint8_t echoMode = kEchoOff;
  uint8_t timingMode = kTimingClassic;
  int timeoutMs = kDefaultTimeoutMs;  // fast timing and every TCP exchange
  int portIdleMs = kDefaultPortIdleMs;
  // Host devices behind the port names COM1 to COM4.
  std::array<std::string, 4> comDevices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                        "/dev/ttyS3"};
  TlsSettings tls;  // [tls] and [tls-roles], read only
};

struct Context {
  Context(Console& c, Clock& k, SerialPort& s, Network& n)
      : console(c), clock(k), serial(s), net(n), waiter(n) {}

  Console& console;
  Clock& clock;
  SerialPort& serial;
  Network& net;
  Waiter& waiter;  // the one wait: the network's, which serves any source

  RunMode runMode = kInteractive;
  std::string programDirectory;  // with a trailing "/"; empty when unknown
  int screenWidth = 80;
  int screenHeight = 25;

  MessageCatalog catalog;
  ValueTable values;
  RegisterBuffer registers;
  ConnectionTables tables;
  ScriptBuffer script;
  ScheduleTable schedule;
  CommandHistory history;
  ProgramSettings settings;
  TcpConnections tcp;  // the master's open TCP connections
  TlsState tls;        // the master's TLS certificates
  TrafficLog traffic{clock};  // mblog
  MapBindings maps;           // map: a register map per connection
  KeptPort keptPort;          // the serial port fast timing holds open
  MqttSession mqtt;           // the broker connection

  bool varmonOn = false;
  int clockShown = -1;  // time of day last drawn by ShowClock, in seconds
  CommandResult lastResult = kSuccess;
  std::optional<int> jumpTarget;  // pending goto of a script file
  int runDepth = 0;               // nesting of run inside scripts
  std::mt19937 random;

  const std::string& Text(MessageId id) const { return catalog.Text(id); }
};

}  // namespace quorvant
