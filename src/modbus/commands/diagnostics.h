// What the diagnostics give other commands: a device's identification.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "shell/context.h"

namespace quorvant {

// Object id to value: 0 vendor, 1 product code, 2 revision, 5 model name, ...
using DeviceIdObjects = std::map<uint8_t, std::vector<uint8_t>>;

// The objects of read device identification over the connection (the basic
// ones, and the regular ones where the device has them), as mbinfo reads
// them but without a word on the console unless the route fails; empty when
// the device does not answer it.
DeviceIdObjects ReadDeviceIdentity(Context& ctx, int connection);

}  // namespace quorvant
