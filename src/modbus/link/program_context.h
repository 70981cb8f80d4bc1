// The Context with the parts that link/ and exchange/ code still reaches
// through it (the connection tables, the TCP pool, TLS, the traffic log, the
// kept port, the register buffer, the broker's wait). It goes once that code
// runs in narrow environments of its own.
#pragma once

#include "modbus/link/connections.h"
#include "modbus/link/network.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/tcp_link.h"
#include "modbus/link/tls.h"
#include "modbus/link/traffic_log.h"
#include "mqtt/mqtt_session.h"
#include "shell/context.h"
#include "values/register_buffer.h"
#include "values/value_table.h"
