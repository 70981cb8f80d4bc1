// The open serial device, kept where a signal handler can restore it.
#include "sys/device_restore.h"

#include <signal.h>
#include <sys/ioctl.h>

namespace quorvant {

namespace {

// Process-wide like the device itself; only async-signal-safe calls touch it
// in a handler.
struct DeviceRestore {
  volatile sig_atomic_t fd = -1;
  termios saved{};
};
DeviceRestore g_device;

}  // namespace

void RegisterDeviceRestore(int fd, const termios* saved) {
  g_device.fd = -1;
  if (saved != nullptr) g_device.saved = *saved;
  g_device.fd = fd;
}

// tcsetattr and ioctl on an open serial device only.
void RestoreDevice() {
  int fd = g_device.fd;
  if (fd < 0) return;
  g_device.fd = -1;
  tcsetattr(fd, TCSANOW, &g_device.saved);
  ioctl(fd, TIOCNXCL);
}

}  // namespace quorvant
