// The site part of the program: the site file loaded (kept in the settings
// and loaded again at start) and how the collector gets a serial port of
// its own for each line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "modbus/link/serial_port.h"
#include "site/site_file.h"
#include "sys/service_notify.h"

namespace quorvant {

struct SiteState {
  std::string path;  // the file as it was opened; empty: none
  std::optional<SiteFile> site;
  // The file named in the settings could not be loaded at start: kept (and
  // saved again), with why.
  std::string notLoaded;
  // A port for one line's thread: the host's serial devices, or a test's.
  std::function<std::unique_ptr<SerialPort>()> makeSerialPort;
  // The service manager the collector tells how it stands, if any.
  ServiceNotifier notifier;
};

}  // namespace quorvant
