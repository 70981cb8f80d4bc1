// The parts of the program put together, with the program's command table.
#include "app/program.h"

#include "app/command_table.h"

namespace quorvant {

Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net, Broker& broker,
                 TlsLoader& tlsLoader)
    : mqtt(broker, clock),
      traffic(clock),
      ctx{.console = console,
          .clock = clock,
          .serial = serial,
          .net = net,
          .tlsLoader = tlsLoader,
          .waiter = net,
          .commands = ProgramCommands(),
          .settings = settings,
          .history = history,
          .values = values,
          .registers = registers,
          .script = script,
          .maps = maps,
          .mqtt = mqtt,
          .tables = tables,
          .tcp = tcp,
          .tls = tls,
          .traffic = traffic,
          .keptPort = keptPort,
          .projectName = tables.projectName} {}

Program::Program(Console& console, Clock& clock, SerialPort& serial, Network& net)
    : Program(console, clock, serial, net, NoBroker(), NoTlsLoader()) {}

}  // namespace quorvant
