// The parts of the program put together, with the program's command table.
#include "app/program.h"

#include "app/command_table.h"

namespace quorvant {

Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net, Broker& broker,
                 TlsLoader& tls)
    : ctx(console, clock, serial, net, broker, tls, ProgramCommands()) {}

Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net)
    : Program(console, clock, serial, net, NoBroker(), NoTlsLoader()) {}

}  // namespace quorvant
