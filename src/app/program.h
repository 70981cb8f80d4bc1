// The composition root: the program's parts built over what it reaches
// outside itself, and the Context that hands them to the handlers. main
// builds one over the host's console, clock, serial port, network, broker
// and certificate loader; a test builds one over its doubles.
#pragma once

#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tls.h"
#include "mqtt/broker.h"
#include "shell/context.h"

namespace quorvant {

struct Program {
  Program(Console& console, Clock& clock, SerialPort& serial, Network& net, Broker& broker,
          TlsLoader& tls);
  // A program that reaches no broker and loads no certificates.
  Program(Console& console, Clock& clock, SerialPort& serial, Network& net);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Context ctx;
};

}  // namespace quorvant
