// The parts of the program put together, with the program's command table.
#include "app/program.h"

#include "app/command_table.h"
#include "modbus/commands/waits.h"

namespace quorvant {

// Members are built in the order the header declares them, not the order here, so ctx comes last
// and binds to finished parts. The wait callback is made before ctx exists; it reaches ctx through
// `this` and must not run until construction ends.
Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net, Broker& broker,
                 TlsLoader& tlsLoader, HttpClient& http)
    : mqtt(broker, clock,
           [this](WaitItem& session, int64_t us) { return WaitForBrokerAnswer(ctx, session, us); }),
      modbus(serial, net, net, tlsLoader, clock),
      outputs{http},
      ctx{.console = console,
          .clock = clock,
          .commands = ProgramCommands(),
          .settings = settings,
          .history = history,
          .values = values,
          .registers = registers,
          .script = script,
          .maps = maps,
          .mqtt = mqtt,
          .modbus = modbus,
          .outputs = outputs,
          .site = site} {}

// The argument left out, http, takes its default from the header, NoHttpClient(), so the outputs
// get that client too.
Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net)
    : Program(console, clock, serial, net, NoBroker(), NoTlsLoader()) {}

}  // namespace quorvant
