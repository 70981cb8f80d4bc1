// Opening the serial port of a device entry, with the message users see when
// the port is refused; and the port that fast timing keeps open between
// exchanges.
#pragma once

#include "modbus/link/program_context.h"

namespace quorvant {

// OpenPort with the entry's name and line settings; false on refusal. A
// port kept open by fast timing is closed first, so the caller has the port
// to itself.
bool OpenPortOf(Context& ctx, const DeviceEntry& device);
// The same; on refusal also the line "Cannot initialize serial port: NAME".
bool OpenDevicePort(Context& ctx, const DeviceEntry& device);

// The port for one exchange, false when it is refused. Classic timing opens
// it (OpenPortOf); fast
// timing uses the kept port when it is open with the entry's name and line
// settings, else opens it and keeps it. `quietSinceUs` becomes the time
// from which the port has been receiving: the end of the last exchange on a
// kept port, else now.
bool UseDevicePort(Context& ctx, const DeviceEntry& device, int64_t& quietSinceUs);
// The end of the exchange: classic timing closes the port; fast timing keeps
// it open after an exchange that got its reply (`keep`), else closes it.
void DoneWithDevicePort(Context& ctx, bool keep);

// Closes the kept port, if any: on changes to the connection tables, before
// another user of the port, at exit.
void CloseKeptPort(Context& ctx);
// Entries set, reset or loaded may lead elsewhere: the master's open TCP
// connections and the kept port are closed.
void CloseKeptLinks(Context& ctx);
// Closes the kept port once it has been unused for `[modbus] port_idle_ms`.
// Called wherever the program waits.
void CloseIdlePort(Context& ctx);
// How long a wait may last before CloseIdlePort has work: the time until
// the kept port is due to close, or `longest` when none is kept.
int64_t UntilIdleCloseUs(Context& ctx, int64_t longest);

}  // namespace quorvant
