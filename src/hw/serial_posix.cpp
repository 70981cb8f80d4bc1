// The serial port on a Linux host, through termios. Opening takes the device
// for this process (an advisory lock, which holds against root as well, and
// the terminal's exclusive mode), programs raw mode in one tcsetattr call and
// starts a reader thread that blocks in poll and moves bytes into the ring.
#include "hw/serial_posix.h"

#include "hw/host.h"
#include "hw/poll_waiter.h"
#include "modbus/wire/line_timing.h"
#include "sys/device_restore.h"
#include "sys/poll_wait.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

namespace quorvant {

namespace {

constexpr int kPauseAfterByteMs = 10;
constexpr size_t kMaxWrite = 255;
// How long one byte may wait for the device to take it before the rest of
// the text is given up (a device that takes nothing for this long is stuck).
constexpr int kSendWaitMs = 1000;
// How long closing waits for the last byte to leave before the settings go back.
constexpr int kDrainWaitMs = 100;
constexpr short kFailureEvents = POLLHUP | POLLERR | POLLNVAL;
// How long a wait that saw the device readable looks for the reader's bytes
// before it waits on the reader's count again.
constexpr std::chrono::microseconds kHandOver{200};
// How long after a frame went out a wait looks at the ring before it sleeps.
constexpr std::chrono::microseconds kAnswerWatch{500};

int PollRetrying(pollfd* fds, nfds_t n, int timeoutMs) {
  for (;;) {
    int r = ::poll(fds, n, timeoutMs);
    if (r >= 0 || errno != EINTR) return r;
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The host's constant for a rate of the baud table.
std::optional<speed_t> SpeedOf(int64_t bitsPerSecond) {
  switch (bitsPerSecond) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

bool ValidSettings(int baudRateIndex, int dataBits, int parityIndex, int stopBits) {
  return baudRateIndex >= 0 && baudRateIndex < kBaudRateCount &&
         SpeedOf(kBaudRates[baudRateIndex].bitsPerSecond) && (dataBits == 7 || dataBits == 8) &&
         parityIndex >= 0 && parityIndex <= 2 && (stopBits == 1 || stopBits == 2);
}

void WaitForDrain(int fd) {
  for (int waited = 0; waited < kDrainWaitMs; ++waited) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    ::usleep(1000);
  }
}

}  // namespace

std::string HostDeviceName(std::string_view name, const std::array<std::string, 4>& comDevices) {
  name = name.substr(0, 255);
  if (!name.empty() && name[0] == '/') return std::string(name);
  if (name.size() >= 4 && Upper(name[0]) == 'C' && Upper(name[1]) == 'O' && Upper(name[2]) == 'M' &&
      name[3] >= '1' && name[3] <= '4')
    return comDevices[static_cast<size_t>(name[3] - '1')];
  return {};
}

bool MakeLineTermios(const termios& base, int baudRateIndex, int dataBits, int parityIndex,
                     int stopBits, termios& out) {
  if (!ValidSettings(baudRateIndex, dataBits, parityIndex, stopBits)) return false;
  out = base;
  ::cfmakeraw(&out);
  out.c_iflag &= ~static_cast<tcflag_t>(INPCK | ISTRIP | IXON | IXOFF | IXANY | PARMRK);
  out.c_iflag |= IGNBRK;
  out.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  out.c_cflag |= CREAD | CLOCAL | (dataBits == 7 ? CS7 : CS8);
  if (parityIndex == 0) out.c_cflag |= PARENB;
  if (parityIndex == 2) out.c_cflag |= PARENB | PARODD;
  if (stopBits == 2) out.c_cflag |= CSTOPB;
  out.c_cc[VMIN] = 0;
  out.c_cc[VTIME] = 0;
  const speed_t speed = *SpeedOf(kBaudRates[baudRateIndex].bitsPerSecond);
  ::cfsetispeed(&out, speed);
  ::cfsetospeed(&out, speed);
  return true;
}

void ReceiveRing::Push(const uint8_t* bytes, size_t n) {
  uint32_t head = head_.load(std::memory_order_relaxed);
  uint32_t tail = tail_.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (head - tail == kSize) {
      tail = tail_.load(std::memory_order_acquire);
      if (head - tail == kSize) break;
    }
    slots_[head % kSize] = bytes[i];
    ++head;
  }
  head_.store(head, std::memory_order_release);
}

uint8_t ReceiveRing::Pop() {
  uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return 0;
  uint8_t b = slots_[tail % kSize];
  tail_.store(tail + 1, std::memory_order_release);
  return b;
}

PosixSerialPort::PosixSerialPort(const std::array<std::string, 4>& comDevices, Clock& clock)
    : comDevices_(comDevices), clock_(clock) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  received_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PosixSerialPort::~PosixSerialPort() {
  ClosePort();
  for (int fd : {wake_[0], wake_[1], received_})
    if (fd >= 0) ::close(fd);
}

bool PosixSerialPort::OpenPort(const std::string& name, int baudRateIndex, int dataBits,
                               int parityIndex, int stopBits) {
  ClosePort();
  std::string path = HostDeviceName(name, comDevices_);
  termios wanted{};
  if (path.empty() || wake_[0] < 0 || received_ < 0 || !ValidSettings(baudRateIndex, dataBits, parityIndex, stopBits))
    return false;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::tcgetattr(fd, &saved_) != 0) {
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  // A signal that ends the process while the port is open puts the device back too.
  RegisterDeviceRestore(fd, &saved_);
  MakeLineTermios(saved_, baudRateIndex, dataBits, parityIndex, stopBits, wanted);
  // Everything in one call: some pseudo-terminals refuse parity or 7 data bits
  // unless the speed changes in the same call. A line that refuses them all
  // the same still carries 8-bit bytes, so it gets the rest of the settings.
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
    const bool refusedSetting = errno == EINVAL;
    termios plain{};
    MakeLineTermios(saved_, baudRateIndex, 8, 1, stopBits, plain);
    if (!refusedSetting || ::tcsetattr(fd, TCSANOW, &plain) != 0) {
      Release();
      return false;
    }
  }
  ::tcgetattr(fd, &applied_);
  // Bytes that arrived while the port was closed are not received.
  ::tcflush(fd, TCIFLUSH);
  failed_ = false;
  onDemand_ = onDemandNext_;
  if (onDemand_) return true;
  try {
    reader_ = std::thread(&PosixSerialPort::ReaderLoop, this);
  } catch (const std::system_error&) {
    Release();
    return false;
  }
  return true;
}

bool PosixSerialPort::Rs485(int rtsBeforeUs, int rtsAfterUs) {
  if (fd_ < 0) return false;
  serial_rs485 mode{};
  mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  // The kernel counts the delays in whole milliseconds: a part of one is
  // rounded up, so that RTS is never held for less than asked.
  mode.delay_rts_before_send = static_cast<uint32_t>((rtsBeforeUs + 999) / 1000);
  mode.delay_rts_after_send = static_cast<uint32_t>((rtsAfterUs + 999) / 1000);
  return ::ioctl(fd_, TIOCSRS485, &mode) == 0;
}

void PosixSerialPort::ClosePort() {
  if (fd_ < 0) return;
  StopReader();
  if (!failed_) WaitForDrain(fd_);
  Release();
}

void PosixSerialPort::Release() {
  RegisterDeviceRestore(-1, nullptr);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

void PosixSerialPort::StopReader() {
  if (!reader_.joinable()) return;
  char stop = 1;
  while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
  char drained[16];
  while (::read(wake_[0], drained, sizeof drained) > 0) {
  }
}

void PosixSerialPort::ReaderLoop() {
  // Signals belong to the command thread (its handlers restore the console).
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  uint8_t buffer[512];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (PollRetrying(fds, 2, -1) < 0 || fds[1].revents != 0) break;
    const short events = fds[0].revents;
    ssize_t n = 0;
    if (events & POLLIN) {
      n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        ring_.Push(buffer, static_cast<size_t>(n));
        const uint64_t one = 1;
        while (::write(received_, &one, sizeof one) < 0 && errno == EINTR) {
        }
      }
    }
    // A hang-up shows in the poll events; a read error other than a retry
    // means the device is gone as well.
    if ((events & kFailureEvents) || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      failed_ = true;
      break;
    }
    // Readable but nothing read: wait a pass on the stop pipe alone rather
    // than asking the device again at once.
    if (n <= 0) {
      pollfd wake{wake_[0], POLLIN, 0};
      if (PollRetrying(&wake, 1, kPauseAfterByteMs) != 0) break;
    }
  }
}

void PosixSerialPort::ReadNow() {
  if (fd_ < 0 || failed_) return;
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      ring_.Push(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing there (0 or EAGAIN in raw mode), or the device gone: a read
    // error here, a hang-up in the polls of WaitReceived and TransmitterReady.
    if (n < 0 && errno != EAGAIN) failed_ = true;
    return;
  }
}

bool PosixSerialPort::DataAvailable() {
  if (onDemand_ && ring_.Empty()) ReadNow();
  return !ring_.Empty();
}

bool PosixSerialPort::TransmitterReady() {
  if (fd_ < 0 || failed_) return false;
  pollfd p{fd_, POLLOUT, 0};
  return PollRetrying(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & kFailureEvents);
}

bool PosixSerialPort::SendByte(uint8_t byte) {
  for (;;) {
    ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (PollRetrying(&p, 1, kSendWaitMs) != 1 || (p.revents & kFailureEvents)) return false;
  }
}

void PosixSerialPort::WriteText(std::string_view bytes) {
  if (fd_ < 0) return;
  bytes = bytes.substr(0, kMaxWrite);
  for (char c : bytes) {
    if (failed_ || !SendByte(static_cast<uint8_t>(c))) {
      failed_ = true;
      return;
    }
    clock_.Delay(kPauseAfterByteMs);
  }
}

void PosixSerialPort::WriteFrame(std::string_view bytes) {
  if (fd_ < 0) return;
  sentAt_ = std::chrono::steady_clock::now();
  while (!bytes.empty() && !failed_) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{fd_, POLLOUT, 0};
    if ((n < 0 && errno != EAGAIN) || PollRetrying(&p, 1, kSendWaitMs) != 1 ||
        (p.revents & kFailureEvents))
      failed_ = true;
  }
}

namespace {

// The other sources of a wait (the keys) go into the same poll, after the
// port's own descriptors: at most this many.
constexpr size_t kMostAlso = 4;

// The poll entries of `also` from `p + own` on; the count of all entries.
size_t WithAlso(pollfd* p, size_t own, std::span<WaitItem> also) {
  const size_t n = std::min(also.size(), kMostAlso);
  PollFds(also.first(n), p + own);
  return own + n;
}

}  // namespace

bool PosixSerialPort::WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) {
  pollfd p[2 + kMostAlso];
  if (onDemand_) {
    // Bytes the device holds end the poll at once, so an empty ring is not
    // worth a read of its own before it.
    if (!ring_.Empty()) return true;
    if (timeoutUs <= 0 || MarkHeld(also)) return DataAvailable();
    // A device that has failed is not waited on, the other sources are.
    p[0] = {failed_ ? -1 : fd_, POLLIN, 0};
    PollUs(p, WithAlso(p, 1, also), timeoutUs);
    if (p[0].revents & kFailureEvents) {
      ReadNow();  // what came before the hang-up
      failed_ = true;
      return !ring_.Empty();
    }
    // A poll that saw nothing to read on a live port spares the read (on
    // the quiet line wait before each fast request).
    if (!failed_ && !(p[0].revents & POLLIN)) return false;
    return DataAvailable();
  }
  // Taking the count first and looking at the ring second means a byte that
  // the reader moves in between leaves the count set, so the poll returns.
  uint64_t count = 0;
  while (::read(received_, &count, sizeof count) > 0) {
  }
  if (!ring_.Empty()) return true;
  if (timeoutUs <= 0 || MarkHeld(also)) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::microseconds(timeoutUs);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
  };
  // Right after a frame went out its answer (or the master's next request)
  // is due within a fraction of a millisecond: looking at the ring until then
  // takes the bytes the moment the reader has them, without this thread
  // going to sleep and being woken again for every frame.
  const Clock::time_point watchEnd = std::min(sentAt_ + kAnswerWatch, end);
  while (ring_.Empty() && Clock::now() < watchEnd) {
  }
  if (!ring_.Empty()) return true;
  // The device is watched too (never read here): the kernel wakes this thread
  // together with the reader when bytes arrive, instead of the reader waking
  // this thread after it has moved them. The reader's bytes then show in the
  // ring a few microseconds later.
  const bool watchDevice = fd_ >= 0 && !failed_;
  p[0] = {received_, POLLIN, 0};
  p[1] = {fd_, POLLIN, 0};
  // Without the device its entry waits on nothing (a negative descriptor).
  if (!watchDevice) p[1].fd = -1;
  const size_t entries = WithAlso(p, 2, also);
  if (left() > 0) PollUs(p, entries, left());
  for (size_t i = 2; i < entries; ++i)
    if (p[i].revents != 0) return !ring_.Empty();  // another source ended the wait
  if (!ring_.Empty() || !watchDevice || p[1].revents == 0) return !ring_.Empty();
  const Clock::time_point handOverEnd = std::min(Clock::now() + kHandOver, end);
  while (ring_.Empty() && Clock::now() < handOverEnd) {
  }
  // The reader is late (or the device only hung up): the rest of the wait on
  // its count alone (and the other sources), so that a device that stays
  // readable never spins here.
  p[1].fd = -1;
  if (ring_.Empty() && left() > 0) PollUs(p, entries, left());
  return !ring_.Empty();
}

namespace {

struct SystemClockHolder {
  SystemClock clock;
};

// The port of the program, pacing by the real clock (a base, so that it is
// made before the port).
class HostSerialPort : private SystemClockHolder, public PosixSerialPort {
 public:
  explicit HostSerialPort(const std::array<std::string, 4>& comDevices)
      : PosixSerialPort(comDevices, clock) {}
};

}  // namespace

std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>& comDevices,
                                               Clock& clock) {
  return std::make_unique<PosixSerialPort>(comDevices, clock);
}

std::unique_ptr<SerialPort> MakeHostSerialPort(const std::array<std::string, 4>& comDevices) {
  return std::make_unique<HostSerialPort>(comDevices);
}

}  // namespace quorvant
