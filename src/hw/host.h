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

// Makes the timed waits of this thread, and of the threads it starts from
// now on, end when they are due rather than up to 50 us later (the kernel's
// default slack), which fast RTU timing pays once an exchange in its quiet
// line wait. Called once at start, before any thread is made.
void TightenHostTimers();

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
