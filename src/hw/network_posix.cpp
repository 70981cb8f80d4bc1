// The host's TCP sockets behind the Network interface: non-blocking sockets,
// connects bounded by a timeout, waits with ppoll, sends that never raise
// SIGPIPE. Nothing here blocks longer than the time it is given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "hw/host.h"
#include "sys/poll_wait.h"

namespace quorvant {

namespace {

// Connections the host may hold for a listener before it is taken: deep,
// so that a flood of connections does not overflow the queue and hold a
// good client's connect up for seconds of retransmissions (the host caps
// it at net.core.somaxconn).
constexpr int kBacklog = 4096;

// Folds the errno values of socket calls into the few cases callers tell apart. Both ECONNRESET
// and EPIPE become kClosed, and a value not listed becomes kFailed, so the result is never kNone
// even for 0.
NetError ErrorOf(int err) {
  switch (err) {
    case ECONNREFUSED:
      return NetError::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return NetError::kUnreachable;
    case ETIMEDOUT:
      return NetError::kTimedOut;
    case ECONNRESET:
    case EPIPE:
      return NetError::kClosed;
    case EADDRINUSE:
      return NetError::kAddressInUse;
    case EADDRNOTAVAIL:
      return NetError::kAddressUnavailable;
    case EACCES:
    case EPERM:
      return NetError::kPermissionDenied;
    default:
      return NetError::kFailed;
  }
}

// Gives "host:port" with the address in numeric form. IPv6 gets no brackets, so ::1 on port 502
// reads "::1:502"; a family other than the two gives "?:0".
std::string NameOf(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    port = ntohs(a.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// The constructor of PosixStream calls this once and keeps the text, because getpeername fails
// after the connection is gone, while the name may still be wanted then.
std::string PeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return NameOf(address);
}

// Turns off Nagle's algorithm, so a small write goes out at once instead of waiting for the
// acknowledgement of earlier data. The result is ignored: without the option the stream still
// works, only later.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Owns one connected descriptor and closes it on destruction, hence no copies. The first failure
// seen by a send or a receive ends the stream for good: from then on no method touches the socket
// for data, and the error stays as it was set.
class PosixStream : public Stream {
 public:
  explicit PosixStream(int fd) : fd_(fd), peer_(PeerOf(fd)) { NoDelay(fd); }
  ~PosixStream() override { ::close(fd_); }
  PosixStream(const PosixStream&) = delete;
  PosixStream& operator=(const PosixStream&) = delete;

  int Fd() const override { return fd_; }

  bool Send(std::string_view bytes) override {
    if (ended_) return false;
    // Writes directly only when nothing is queued, otherwise new bytes would overtake older ones.
    // If the socket takes 6 of 10 bytes, the last 4 are queued, and later calls only append until
    // Flush has emptied the queue.
    if (unsent_.empty()) bytes.remove_prefix(Write(bytes));
    unsent_.append(bytes);
    return !ended_;
  }

  bool Flush() override {
    if (!unsent_.empty() && !ended_) unsent_.erase(0, Write(unsent_));
    return !ended_;
  }

  size_t Unsent() const override { return unsent_.size(); }

  size_t Receive(std::string& into, size_t max) override {
    // A recv of zero bytes returns 0, which below would be taken for the peer's close, so max == 0
    // must leave here.
    if (ended_ || max == 0) return 0;
    char buffer[4096];
    for (;;) {
      // One call yields at most 4096 bytes, even when max is larger; the caller comes back for the
      // rest.
      ssize_t n = ::recv(fd_, buffer, std::min(max, sizeof buffer), MSG_DONTWAIT);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        return static_cast<size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      // A recv result of 0 is the peer's orderly close and leaves errno unset, so it is mapped by
      // hand. The caller gets 0 here as well as for a quiet line; Ended() tells the two apart.
      End(n == 0 ? NetError::kClosed : ErrorOf(errno));
      return 0;
    }
  }

  bool Ended() override { return ended_; }
  NetError Error() const override { return error_; }
  std::string PeerName() const override { return peer_; }

 private:
  // Writes what the socket takes now; how many bytes that was.
  size_t Write(std::string_view bytes) {
    size_t done = 0;
    // A partial send is followed by another try, until everything is taken or the socket buffer is
    // full. Bytes taken before an error are still counted.
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      End(ErrorOf(errno));
      break;
    }
    return done;
  }

  // Ensures that an ended stream reports an error other than kNone.
  void End(NetError error) {
    ended_ = true;
    error_ = error == NetError::kNone ? NetError::kClosed : error;
  }

  int fd_;
  std::string peer_;
  // Bytes Send accepted but the socket has not taken yet, oldest first. Once it holds something,
  // only Flush writes to the socket.
  std::string unsent_;
  bool ended_ = false;
  NetError error_ = NetError::kNone;
};

class PosixListener : public Listener {
 public:
  explicit PosixListener(int fd) : fd_(fd) {}
  ~PosixListener() override { ::close(fd_); }
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  int Fd() const override { return fd_; }

  std::unique_ptr<Stream> Accept() override {
    acceptError_ = 0;
    for (;;) {
      // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both
      // flags are asked for again.
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<PosixStream>(fd);
      // A client that gave up before it was taken is passed over.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // A null result with AcceptError() 0 means no client is waiting; a real failure, such as
      // running out of descriptors, leaves its errno there until the next Accept.
      if (errno != EAGAIN && errno != EWOULDBLOCK) acceptError_ = errno;
      return nullptr;
    }
  }
  int AcceptError() const override { return acceptError_; }

 private:
  int fd_;
  int acceptError_ = 0;
};

// Connects one address within the time left; the socket, or -1 with `error`.
int ConnectOne(const addrinfo& a, int64_t timeoutUs, NetError& error) {
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    error = ErrorOf(errno);
    return -1;
  }
  int r = ::connect(fd, a.ai_addr, a.ai_addrlen);
  // A non-blocking connect normally reports EINPROGRESS and finishes in the background; the socket
  // turns writable when it is decided.
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    r = PollUs(&p, 1, timeoutUs);
    if (r == 0) {
      ::close(fd);
      error = NetError::kTimedOut;
      return -1;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    // Writable means finished, not connected: SO_ERROR holds the outcome, 0 for success. It goes
    // back into errno so that a late failure and an immediate one share the branch below.
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    r = soError == 0 ? 0 : -1;
    errno = soError;
  }
  if (r != 0) {
    // The error is read before close, which may change errno.
    error = ErrorOf(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

class PosixNetwork : public Network {
 public:
  std::unique_ptr<Stream> Connect(const std::string& host, uint16_t port,
                                  const ConnectOptions& options, NetError& error) override {
    const int timeoutMs = options.timeoutMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (host.empty() ||
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      error = NetError::kUnknownHost;
      return nullptr;
    }
    // One deadline covers all addresses found: with 3000 ms, a first address refused after 1000 ms
    // leaves 2000 ms for the next.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    error = NetError::kFailed;
    int fd = -1;
    // Addresses are tried in the resolver's order and the first to connect wins. If none does, the
    // caller sees the error of the last attempt, or kTimedOut when time ran out before the next
    // one.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      int64_t left = std::chrono::duration_cast<std::chrono::microseconds>(
                         end - std::chrono::steady_clock::now())
                         .count();
      if (left <= 0) {
        error = NetError::kTimedOut;
        break;
      }
      fd = ConnectOne(*a, left, error);
    }
    ::freeaddrinfo(found);
    if (fd < 0) return nullptr;
    // Clears what an earlier address that failed may have left.
    error = NetError::kNone;
    return std::make_unique<PosixStream>(fd);
  }

  std::unique_ptr<Listener> Listen(const std::string& address, uint16_t port,
                                   const ListenOptions&, NetError& error) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Takes a dotted IPv4 address only; a host name or an IPv6 address is refused here, before a
    // socket is made.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
      error = NetError::kAddressUnavailable;
      return nullptr;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR must be set before bind to have effect: it lets a restarted program take its
    // port while old connections linger in TIME_WAIT. The chain stops at the first failing step,
    // so errno below belongs to that step.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kBacklog) != 0) {
      error = ErrorOf(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    error = NetError::kNone;
    return std::make_unique<PosixListener>(fd);
  }

  void Wait(std::span<WaitItem> items, int64_t timeoutUs) override {
    HostWaiter().Wait(items, timeoutUs);
  }
};

}  // namespace

// Built on the first call and shared by all callers, who must not delete it.
Network& HostNetwork() {
  static PosixNetwork network;
  return network;
}

}  // namespace quorvant
