// Opening the serial port of a device entry, with the message users see when
// the port is refused.
#pragma once

#include "shell/context.h"

namespace quorvant {

// OpenPort with the entry's name and line settings; on refusal the line
// "Cannot initialize serial port: NAME" and false.
bool OpenDevicePort(Context& ctx, const DeviceEntry& device);

}  // namespace quorvant
