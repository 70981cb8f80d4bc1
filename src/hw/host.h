// The host's network, serial devices, broker client and TLS library, as the
// program's composition root takes them.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tls.h"
#include "modbus/link/waiter.h"
#include "mqtt/broker.h"
#include "outputs/http_client.h"

namespace quorvant {

// The host's network; its Wait is HostWaiter's.
Network& HostNetwork();

// The host's one wait: poll(2) over the descriptors of the items. Keeps no
// state, so every thread may wait with it.
Waiter& HostWaiter();

// The host's serial devices; `comDevices` names the devices behind COM1..COM4
// and is read at every open.
std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>& comDevices);

// The MQTT client library (libmosquitto).
std::unique_ptr<Broker> MakeHostBroker();

// HTTP requests by libcurl, from any thread.
HttpClient& HostHttpClient();

// Certificates and TLS streams by OpenSSL.
TlsLoader& HostTlsLoader();

}  // namespace quorvant
