// The program's Modbus part: the connection tables, the master's TCP pool and
// TLS certificates, the traffic log, the serial port that fast timing keeps
// open, and the interfaces to the outside they work over (the serial
// devices, the network, the one wait, the certificate loader). The
// composition root builds it (app/program.h); the commands reach it as
// `ctx.modbus` and hand an exchange only the narrow pieces it runs on.
#pragma once

#include <vector>

#include "modbus/link/connections.h"
#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tcp_link.h"
#include "modbus/link/tls.h"
#include "modbus/link/traffic_log.h"
#include "modbus/link/waiter.h"
#include "shell/clock.h"

namespace quorvant {

struct ModbusState {
  // The traffic log stamps its lines with `clock`.
  ModbusState(SerialPort& serial, Network& net, Waiter& waiter, TlsLoader& tlsLoader,
              Clock& clock)
      : serial(serial), net(net), waiter(waiter), tlsLoader(tlsLoader), traffic(clock) {}
  ModbusState(const ModbusState&) = delete;
  ModbusState& operator=(const ModbusState&) = delete;

  // What it reaches outside the program.
  SerialPort& serial;    // the host's serial devices
  Network& net;          // streams and listeners
  Waiter& waiter;        // the one wait: keys, ports, sockets, the broker, timers
  TlsLoader& tlsLoader;  // loads the [tls] certificates

  ConnectionTables tables;  // devices, protocols, connections
  TcpConnections tcp;       // the master's open TCP connections
  TlsState tls;             // the master's TLS certificates
  TrafficLog traffic;       // mblog
  KeptPort keptPort;        // the serial port fast timing holds open
  // An exchange of the running command has failed and said so in $mbresult
  // (outcome_text.h); cleared after every command.
  bool failureTold = false;
  // Served from every wait between exchanges while they are open (a poll's
  // HTTP endpoint); each removes itself when it closes.
  std::vector<ServedSource*> served;
};

}  // namespace quorvant
