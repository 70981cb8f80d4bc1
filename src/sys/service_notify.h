// Tells a service manager how the program stands: one datagram a message
// ("READY=1", "WATCHDOG=1", "STATUS=...", "STOPPING=1") to the socket named
// by NOTIFY_SOCKET, a path or, written with a leading "@", an abstract one.
// Without a socket nothing is sent and nothing fails.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant {

struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};
// The address of `name`: an absolute path, or "@NAME" for the abstract
// NAME; nothing for anything else or a name longer than the address holds.
std::optional<NotifyAddress> NotifyAddressOf(std::string_view name);

class ServiceNotifier {
 public:
  ServiceNotifier() = default;
  // `watchdogUs`: the manager's watchdog time, 0 for none.
  ServiceNotifier(std::string_view socketName, int64_t watchdogUs);
  // NOTIFY_SOCKET and WATCHDOG_USEC of the process's environment; a
  // WATCHDOG_PID that names another process leaves the watchdog off.
  static ServiceNotifier FromEnvironment();

  bool Active() const { return address_.has_value(); }
  // Sends `state` as one datagram; false when it could not be sent.
  bool Send(std::string_view state) const;
  // How often WATCHDOG=1 is due: half the watchdog time; 0 for none.
  int64_t WatchdogEveryUs() const { return Active() ? watchdogUs_ / 2 : 0; }

 private:
  std::optional<NotifyAddress> address_;
  int64_t watchdogUs_ = 0;
};

}  // namespace quorvant
