// Opening the serial port of a device entry, with the message users see when
// the port is refused.
#pragma once

#include "shell/context.h"

namespace quorvant {

// OpenPort with the entry's name and line settings; false on refusal.
bool OpenPortOf(Context& ctx, const DeviceEntry& device);
// The same; on refusal also the line "Cannot initialize serial port: NAME".
bool OpenDevicePort(Context& ctx, const DeviceEntry& device);

}  // namespace quorvant
