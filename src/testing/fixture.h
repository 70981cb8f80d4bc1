// A fresh program state with a fed console, a driven clock, a scripted
// serial port, network and broker, for handler tests.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/program.h"
#include "hw/host.h"
#include "modbus/link/serial_port.h"
#include "shell/context.h"
#include "shell/dispatcher.h"
#include "testing/fake_broker.h"
#include "testing/fake_clock.h"
#include "testing/fake_console.h"
#include "testing/fake_network.h"

namespace quorvant::testing {

// A serial port whose peer is played by the test: bytes queued with Receive
// become available once the port is open; written bytes are collected.
class FakeSerialPort : public SerialPort {
 public:
  bool OpenPort(const std::string& name, int baudRateIndex, int dataBits, int parityIndex,
                int stopBits) override;
  void ClosePort() override { open = false; }
  bool DataAvailable() override { return open && !incoming.empty(); }
  bool TransmitterReady() override { return open && transmitterReady; }
  uint8_t ReadByte() override;
  void WriteText(std::string_view bytes) override;
  void WriteFrame(std::string_view bytes) override;
  // Nothing moves time here: true when a byte is there now.
  bool WaitReceived(int64_t, std::span<WaitItem>) override { return DataAvailable(); }

  void Receive(const std::string& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  bool open = false;
  bool refuse = false;  // OpenPort fails
  bool transmitterReady = true;
  int opens = 0;
  int frameWrites = 0;  // WriteFrame calls
  std::string lastName;
  std::string written;
  std::deque<char> incoming;
  // Called after every WriteText with everything written so far; may queue a reply.
  std::function<void(FakeSerialPort&, std::string_view)> onWrite;
};

struct Fixture {
  // Certificates are loaded from files by the host's library unless a test
  // gives a loader of its own.
  explicit Fixture(TlsLoader& tls = HostTlsLoader())
      : program(console, clock, serial, net, broker, tls) {}
  // Dispatches each line and returns what was written.
  // (A list of plain C strings, so that a braced pair of lines is never taken
  // for a string built from two pointers.)
  std::string Run(std::initializer_list<const char*> lines);
  std::string Run(std::string_view line);
  std::string Value(const std::string& name) const { return ctx.values.GetVariableValue("$" + name); }

  FakeConsole console;
  FakeClock clock;
  FakeSerialPort serial;
  FakeNetwork net{clock};
  FakeBroker broker{clock};
  Program program;
  Context& ctx = program.ctx;
};

}  // namespace quorvant::testing
