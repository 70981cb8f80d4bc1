// The serve loop of mbsrv for the parts above the commands: a model's
// devices served on a connection (mbsrv con? sim).
#pragma once

#include "modbus/exchange/device_model.h"
#include "shell/context.h"

namespace quorvant {

struct ServeSetup {
  DeviceModel* model = nullptr;  // nothing: the local buffer, as mbsrv serves it
  int ports = 1;                 // listeners of a tcp connection, from its port up
  // What the model's faults did, said after the counts; nothing: no line.
  const FaultCounts* faults = nullptr;
};

// mbsrv on the connection with the setup's devices and listeners: the same
// entry checks, messages, steps, end and counts as mbsrv con?. `ports` above
// 1 on a serial line is refused with its message (result 1).
CommandResult ServeDevices(Context& ctx, int connection, const ServeSetup& setup);

}  // namespace quorvant
