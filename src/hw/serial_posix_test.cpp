// The termios serial port on pseudo-terminals made here: the line settings as
// the device reports them, exclusive access, the receive ring across close
// and reopen, pacing, and a line that hangs up while open.
#include "hw/serial_posix.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "testing/fixture.h"

namespace quorvant {
namespace {

using testing::FakeClock;

// Waits for a condition the reader thread brings about, up to a generous limit.
bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    // The test's own slave descriptor keeps the line's state while the port
    // is closed, as a device that stays plugged in would.
    devices = {"/dev/null-not-a-port", path, "", ""};
  }
  void TearDown() override {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  termios MasterSettings() {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
  void SendFromPeer(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string ReadAtPeer(size_t n) {
    std::string got;
    WaitFor([&] {
      char buf[512];
      ssize_t r = read(master, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
      return got.size() >= n;
    });
    return got;
  }
  std::string Drain(PosixSerialPort& port) {
    std::string got;
    while (port.DataAvailable()) got += static_cast<char>(port.ReadByte());
    return got;
  }

  int master = -1, slave = -1;
  std::string path;
  std::array<std::string, 4> devices;
  FakeClock clock;
};

TEST(HostDeviceName, PortNameRule) {
  const std::array<std::string, 4> com = {"/dev/a", "/dev/b", "/dev/c", "/dev/d"};
  EXPECT_EQ(HostDeviceName("COM2", com), "/dev/b");
  EXPECT_EQ(HostDeviceName("com2", com), "/dev/b");
  EXPECT_EQ(HostDeviceName("cOm4", com), "/dev/d");
  EXPECT_EQ(HostDeviceName("COM25", com), "/dev/b");
  EXPECT_EQ(HostDeviceName("COM1x", com), "/dev/a");
  for (const char* refused : {"COM0", "COM5", "COMX", "LPT1", "CO", "", "COM", " COM1", "dev/x"})
    EXPECT_EQ(HostDeviceName(refused, com), "") << refused;
  EXPECT_EQ(HostDeviceName("/dev/ttyUSB0", com), "/dev/ttyUSB0");
}

TEST(LineTermios, SettingsAsRequested) {
  termios base{};
  base.c_lflag = ICANON | ECHO;
  base.c_cflag = CRTSCTS | HUPCL;
  base.c_iflag = IXON | ICRNL | INPCK | ISTRIP;
  termios t{};
  ASSERT_TRUE(MakeLineTermios(base, 7, 7, 0, 2, t));  // 115200 7E2
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  ASSERT_TRUE(MakeLineTermios(base, 3, 8, 2, 1, t));  // 9600 8O1
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  ASSERT_TRUE(MakeLineTermios(base, 0, 8, 1, 1, t));  // 1200 8N1
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&t), B1200);
  // raw, no flow control, no line discipline, bytes as received
  EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
  EXPECT_TRUE((t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  for (auto bad : {std::array{8, 8, 1, 1}, {-1, 8, 1, 1}, {3, 9, 1, 1}, {3, 6, 1, 1},
                   {3, 8, 3, 1}, {3, 8, 1, 0}, {3, 8, 1, 3}})
    EXPECT_FALSE(MakeLineTermios(base, bad[0], bad[1], bad[2], bad[3], t));
}

TEST_F(PtyTest, EveryBaudRateAndFrameIsAppliedAndReadBack) {
  const speed_t speeds[] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
  struct Frame {
    int dataBits, parity, stopBits;
  };
  const Frame frames[] = {{7, 0, 2}, {8, 2, 1}, {8, 1, 1}};
  PosixSerialPort port(devices, clock);
  for (int baud = 0; baud < 8; ++baud) {
    for (const Frame& f : frames) {
      SCOPED_TRACE(::testing::Message() << baud << " " << f.dataBits << f.parity << f.stopBits);
      ASSERT_TRUE(port.OpenPort("COM2", baud, f.dataBits, f.parity, f.stopBits));
      // A pseudo-terminal shares one set of settings between its two sides.
      termios seen = MasterSettings();
      EXPECT_EQ(cfgetospeed(&seen), speeds[baud]);
      EXPECT_EQ(cfgetispeed(&seen), speeds[baud]);
      EXPECT_EQ((seen.c_cflag & CSTOPB) != 0, f.stopBits == 2);
      EXPECT_EQ(seen.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
      EXPECT_EQ(seen.c_lflag & (ICANON | ECHO), 0u);
      // Data bits and parity: as asked, or dropped by a kernel whose virtual
      // lines carry only 8-bit bytes without parity; never anything else.
      tcflag_t size = seen.c_cflag & CSIZE;
      tcflag_t wantSize = f.dataBits == 7 ? CS7 : CS8;
      EXPECT_TRUE(size == wantSize || size == CS8);
      bool parity = seen.c_cflag & PARENB;
      EXPECT_TRUE(parity == (f.parity != 1) || !parity);
      if (parity) {
        EXPECT_EQ((seen.c_cflag & PARODD) != 0, f.parity == 2);
      }
      EXPECT_EQ(port.AppliedTermios().c_cflag, seen.c_cflag);
      // and bytes still travel both ways
      SendFromPeer("\x01\xFF");
      EXPECT_TRUE(WaitFor([&] { return port.DataAvailable(); }));
      EXPECT_EQ(Drain(port).size(), 2u);
      port.WriteText("\x80\x7F");
      EXPECT_EQ(ReadAtPeer(2), "\x80\x7F");
      port.ClosePort();
    }
  }
}

TEST_F(PtyTest, ClosingRestoresTheDeviceAndItsExclusiveMode) {
  termios t = MasterSettings();
  cfmakeraw(&t);
  t.c_lflag |= ECHO;  // something raw mode would clear
  cfsetospeed(&t, B4800);
  cfsetispeed(&t, B4800);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  termios before = MasterSettings();
  PosixSerialPort port(devices, clock);
  ASSERT_TRUE(port.OpenPort(path, 7, 8, 1, 1));
  int exclusive = 0;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_EQ(MasterSettings().c_lflag & ECHO, 0u);
  port.ClosePort();
  termios after = MasterSettings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), B4800);
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

TEST_F(PtyTest, ASecondOpenerIsRefusedWhileThePortIsHeld) {
  PosixSerialPort first(devices, clock), second(devices, clock);
  ASSERT_TRUE(first.OpenPort("com2", 3, 8, 1, 1));
  // The advisory lock holds even for a process that may ignore exclusive mode.
  EXPECT_FALSE(second.OpenPort("com2", 3, 8, 1, 1));
  EXPECT_FALSE(second.OpenPort(path, 3, 8, 1, 1));
  first.ClosePort();
  EXPECT_TRUE(second.OpenPort(path, 3, 8, 1, 1));
}

TEST_F(PtyTest, RefusedNamesAndDevices) {
  PosixSerialPort port(devices, clock);
  EXPECT_FALSE(port.OpenPort("COM1", 3, 8, 1, 1));  // configured device is missing
  EXPECT_FALSE(port.OpenPort("COM3", 3, 8, 1, 1));  // no device configured
  EXPECT_FALSE(port.OpenPort("LPT1", 3, 8, 1, 1));
  EXPECT_FALSE(port.OpenPort("/dev/null", 3, 8, 1, 1));  // not a terminal
  EXPECT_FALSE(port.OpenPort("/proc/self/status", 3, 8, 1, 1));
  // settings outside the tables, as a loaded settings file may hold them
  EXPECT_FALSE(port.OpenPort(path, 8, 8, 1, 1));
  EXPECT_FALSE(port.OpenPort(path, 3, 9, 1, 1));
  EXPECT_FALSE(port.OpenPort(path, 3, 8, 3, 1));
  EXPECT_FALSE(port.OpenPort(path, 3, 8, 1, 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.OpenPort(path, 3, 8, 1, 1));
}

TEST_F(PtyTest, UnreadBytesSurviveCloseButBytesSentWhileClosedAreNotReceived) {
  PosixSerialPort port(devices, clock);
  EXPECT_FALSE(port.DataAvailable());
  EXPECT_EQ(port.ReadByte(), 0);  // empty: nothing moves, nothing blocks
  ASSERT_TRUE(port.OpenPort(path, 3, 8, 1, 1));
  SendFromPeer("abcde");
  ASSERT_TRUE(WaitFor([&] { return port.DataAvailable(); }));
  EXPECT_EQ(port.ReadByte(), 'a');
  EXPECT_EQ(port.ReadByte(), 'b');
  EXPECT_EQ(port.ReadByte(), 'c');
  // The five bytes came in one write and so in one read of the reader.
  port.ClosePort();
  SendFromPeer("late");
  ASSERT_TRUE(port.OpenPort(path, 3, 8, 1, 1));
  SendFromPeer("new");
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    got += Drain(port);
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, "denew");
  EXPECT_EQ(port.ReadByte(), 0);
}

TEST_F(PtyTest, WriteTextPacesEveryByteOnTheClock) {
  PosixSerialPort port(devices, clock);
  ASSERT_TRUE(port.OpenPort(path, 7, 8, 1, 1));
  EXPECT_TRUE(port.TransmitterReady());
  int64_t t0 = clock.MonotonicMs();
  port.WriteText(std::string("\x01\x03\x00\x64\x00\x02\x85\xD4", 8));
  EXPECT_EQ(clock.MonotonicMs() - t0, 80);
  EXPECT_EQ(ReadAtPeer(8), std::string("\x01\x03\x00\x64\x00\x02\x85\xD4", 8));
  port.WriteText("");
  EXPECT_EQ(clock.MonotonicMs() - t0, 80);
  port.WriteText(std::string(300, 'x'));
  EXPECT_EQ(clock.MonotonicMs() - t0, 80 + 2550);
  EXPECT_EQ(ReadAtPeer(255).size(), 255u);
}

TEST_F(PtyTest, TheReaderSleepsWhileNothingArrives) {
  PosixSerialPort port(devices, clock);
  ASSERT_TRUE(port.OpenPort(path, 3, 8, 1, 1));
  double cpu0 = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A reader that spun would use about as much CPU time as the wall time.
  EXPECT_LT(ProcessCpuMs() - cpu0, 100.0);
}

TEST_F(PtyTest, ALineThatHangsUpEndsQuietly) {
  PosixSerialPort port(devices, clock);
  ASSERT_TRUE(port.OpenPort(path, 3, 8, 1, 1));
  SendFromPeer("xy");
  ASSERT_TRUE(WaitFor([&] { return port.DataAvailable(); }));
  close(slave);
  slave = -1;
  close(master);
  master = -1;
  // The hang-up is seen by the reader; the transmitter then reports not ready.
  ASSERT_TRUE(WaitFor([&] { return !port.TransmitterReady(); }));
  double cpu0 = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(ProcessCpuMs() - cpu0, 100.0);
  // What arrived before the hang-up can still be read.
  EXPECT_EQ(Drain(port), "xy");
  int64_t t0 = clock.MonotonicMs();
  port.WriteText("abc");  // gives up at once instead of waiting for ever
  EXPECT_LT(clock.MonotonicMs() - t0, 30);
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.OpenPort(path, 3, 8, 1, 1));  // the device is gone
}

// Threads of this process, from /proc.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(PtyTest, OnDemandTheCommandThreadReadsTheDeviceItself) {
  PosixSerialPort port(devices, clock);
  port.ReadOnDemand(true);
  const size_t threads = Threads();
  ASSERT_TRUE(port.OpenPort(path, 7, 8, 1, 1));
  EXPECT_EQ(Threads(), threads);  // no reader thread
  EXPECT_FALSE(port.WaitReceived(0, {}));
  SendFromPeer("abc");
  EXPECT_TRUE(port.WaitReceived(2'000'000, {}));
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    got += Drain(port);
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "abc");
  // More than one read's worth arrives whole, in order.
  std::string many(2000, 'x');
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<char>('a' + i % 26);
  SendFromPeer(many);
  got.clear();
  ASSERT_TRUE(WaitFor([&] {
    port.WaitReceived(10'000, {});
    got += Drain(port);
    return got.size() >= many.size();
  }));
  EXPECT_EQ(got, many);
  // A hang-up: what was received before it is still read, the wait ends at
  // once, and the transmitter reports not ready.
  SendFromPeer("xy");
  ASSERT_TRUE(WaitFor([&] { return port.DataAvailable(); }));
  close(slave);
  slave = -1;
  close(master);
  master = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.WaitReceived(2'000'000, {}));
  EXPECT_EQ(Drain(port), "xy");
  EXPECT_FALSE(port.WaitReceived(2'000'000, {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(port.TransmitterReady());
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
}

// The other sources of a wait (the keys) wake it as the device does, in
// both ways of reading; a device that has hung up is left out of the waits
// that follow, which sleep for their time or until another source is ready
// rather than return at once again and again.
TEST_F(PtyTest, AWaitOnTheLineWakesForItsOtherSourcesAndSleepsPastAHangUp) {
  struct PipeEnd : Waitable {
    int fd = -1;
    int Fd() const override { return fd; }
  };
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  PipeEnd keys;
  keys.fd = pipeFds[0];
  for (bool onDemand : {false, true}) {
    PosixSerialPort port(devices, clock);
    port.ReadOnDemand(onDemand);
    ASSERT_TRUE(port.OpenPort(path, 7, 8, 1, 1));
    WaitItem item{&keys, true, false};
    ASSERT_EQ(write(pipeFds[1], "k", 1), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.WaitReceived(5'000'000, std::span<WaitItem>(&item, 1))) << onDemand;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << onDemand;
    char k;
    ASSERT_EQ(read(pipeFds[0], &k, 1), 1);
    port.ClosePort();
  }
  PosixSerialPort port(devices, clock);
  port.ReadOnDemand(true);
  ASSERT_TRUE(port.OpenPort(path, 7, 8, 1, 1));
  close(slave);
  slave = -1;
  close(master);
  master = -1;
  EXPECT_FALSE(port.WaitReceived(2'000'000, {}));  // sees the hang-up
  const double cpu0 = ProcessCpuMs();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))
    EXPECT_FALSE(port.WaitReceived(100'000, {}));
  // Waits that returned at once would spin for the whole 300 ms.
  EXPECT_LT(ProcessCpuMs() - cpu0, 100.0);
  port.ClosePort();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(ReceiveRing, FullRingKeepsTheOldestBytes) {
  auto ring = std::make_unique<ReceiveRing>();
  std::vector<uint8_t> bytes(ReceiveRing::kSize + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  ring->Push(bytes.data(), bytes.size());
  size_t n = 0;
  bool inOrder = true;
  while (!ring->Empty()) inOrder &= ring->Pop() == bytes[n++];
  EXPECT_EQ(n, ReceiveRing::kSize);
  EXPECT_TRUE(inOrder);
  // The free-running indexes wrap around the slots correctly.
  for (int round = 0; round < 3; ++round) {
    ring->Push(bytes.data(), 5000);
    for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(ring->Pop(), bytes[i]);
  }
  EXPECT_TRUE(ring->Empty());
  EXPECT_EQ(ring->Pop(), 0);
}

}  // namespace
}  // namespace quorvant
