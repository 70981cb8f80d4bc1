// The datagrams to the service manager's notify socket.
#include "sys/service_notify.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvant {

std::optional<NotifyAddress> NotifyAddressOf(std::string_view name) {
  NotifyAddress a;
  a.address.sun_family = AF_UNIX;
  const bool abstract = !name.empty() && name[0] == '@';
  if (name.size() < 2 || (!abstract && name[0] != '/')) return std::nullopt;
  // A path needs its closing zero; an abstract name starts with one instead
  // of the "@" and has none at its end.
  if (name.size() + (abstract ? 0 : 1) > sizeof a.address.sun_path) return std::nullopt;
  std::memcpy(a.address.sun_path, name.data(), name.size());
  if (abstract) a.address.sun_path[0] = '\0';
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                    (abstract ? 0 : 1));
  return a;
}

ServiceNotifier::ServiceNotifier(std::string_view socketName, int64_t watchdogUs)
    : address_(NotifyAddressOf(socketName)), watchdogUs_(watchdogUs > 0 ? watchdogUs : 0) {}

namespace {

int64_t NumberOf(const char* text) {
  if (text == nullptr) return 0;
  int64_t n = 0;
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, n);
  return error == std::errc() && at == end && n > 0 ? n : 0;
}

}  // namespace

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  int64_t watchdogUs = NumberOf(std::getenv("WATCHDOG_USEC"));
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr && NumberOf(pid) != getpid())
    watchdogUs = 0;
  return ServiceNotifier(socket != nullptr ? socket : "", watchdogUs);
}

bool ServiceNotifier::Send(std::string_view state) const {
  if (!address_) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    // A manager slow to read must not stall the program: a full queue
    // loses the message instead.
    sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&address_->address), address_->length);
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace quorvant
