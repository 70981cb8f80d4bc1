// The host's network and serial devices, as the program's composition root
// takes them.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"

namespace quorvant {

// The host's network.
Network& HostNetwork();

// The host's serial devices; `comDevices` names the devices behind COM1..COM4
// and is read at every open.
std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>& comDevices);

}  // namespace quorvant
