// Test doubles for commands that run against a serial line in time: keys that
// a running command sees from a given moment on, and a peer whose bytes
// arrive at given moments of the fake clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "testing/fake_wait.h"
#include "testing/fixture.h"
#include "values/checksum.h"

namespace quorvant::testing {

// An RTU frame: the bytes, then their Crc16 low byte first.
inline std::string Rtu(const std::vector<uint8_t>& bytes) {
  uint16_t crc = Crc16(bytes);
  std::string out(bytes.begin(), bytes.end());
  out += static_cast<char>(crc & 0xFF);
  out += static_cast<char>(crc >> 8);
  return out;
}

// A Modbus TCP frame: transaction id, protocol id, length, unit id, PDU.
inline std::string Mbap(uint16_t tid, const std::string& pdu, uint8_t unit = 0,
                        uint16_t pid = 0) {
  const size_t length = pdu.size() + 1;
  std::string f{static_cast<char>(tid >> 8),    static_cast<char>(tid & 0xFF),
                static_cast<char>(pid >> 8),    static_cast<char>(pid & 0xFF),
                static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                static_cast<char>(unit)};
  return f + pdu;
}

// Keys seen by BreakKeyPressed once the clock reaches their time, on a plain
// console or (TimedKeys<FakeTerminal>) a terminal one. A fake wait that
// watches the keys ends at the time of the next.
template <class Base>
class TimedKeys : public Base, public Foreseen {
 public:
  explicit TimedKeys(FakeClock& clock) : clock_(clock) {}
  void PressAt(int64_t ms, int key) { keys_.emplace_back(ms, key); }
  bool BreakKeyPressed() override {
    return !keys_.empty() && keys_.front().first <= clock_.MonotonicMs();
  }
  int ReadKey() override {
    if (!BreakKeyPressed()) return Base::ReadKey();
    int key = keys_.front().second;
    keys_.pop_front();
    return key;
  }
  int64_t NextChangeUs() const override {
    return keys_.empty() ? INT64_MAX : keys_.front().first * 1000;
  }

 private:
  FakeClock& clock_;
  std::deque<std::pair<int64_t, int>> keys_;
};
using TimedKeyConsole = TimedKeys<FakeConsole>;

// Bytes put on the line at a time arrive only when the port is open then;
// the others are lost, as on a real line. Writes take 10 ms per byte; a
// frame written whole takes no time of the clock.
class TimedSerialPort : public FakeSerialPort {
 public:
  explicit TimedSerialPort(FakeClock& clock) : clock_(clock) {}

  void ArriveAt(int64_t ms, const std::string& bytes) { ArriveAtUs(1000 * ms, bytes); }
  // Kept in time order (a reply queued from onWrite may come before bytes
  // queued earlier for a later time).
  void ArriveAtUs(int64_t us, const std::string& bytes) {
    auto at = std::upper_bound(pending_.begin(), pending_.end(), us,
                               [](int64_t t, const auto& p) { return t < p.first; });
    pending_.emplace(at, us, bytes);
  }
  // Each byte `gapUs` after the one before, the first at `us`.
  void TrickleAtUs(int64_t us, const std::string& bytes, int64_t gapUs) {
    for (size_t k = 0; k < bytes.size(); ++k)
      ArriveAtUs(us + static_cast<int64_t>(k) * gapUs, bytes.substr(k, 1));
  }

  bool OpenPort(const std::string& name, int baud, int bits, int parity, int stop) override {
    Deliver();  // what came while closed is dropped
    return FakeSerialPort::OpenPort(name, baud, bits, parity, stop);
  }
  void ClosePort() override {
    Deliver();
    FakeSerialPort::ClosePort();
  }
  bool DataAvailable() override {
    Deliver();
    return FakeSerialPort::DataAvailable();
  }
  void WriteText(std::string_view bytes) override {
    writes.emplace_back(clock_.MonotonicMs(), std::string(bytes));
    writesUs.push_back(clock_.MonotonicUs());
    clock_.Advance(10 * static_cast<int>(bytes.size()));
    FakeSerialPort::WriteText(bytes);
  }
  void WriteFrame(std::string_view bytes) override {
    writes.emplace_back(clock_.MonotonicMs(), std::string(bytes));
    writesUs.push_back(clock_.MonotonicUs());
    FakeSerialPort::WriteFrame(bytes);
  }
  // Moves the clock to the next arrival or the next change of `also` (a
  // key), or by the whole timeout.
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override {
    ++waits;
    if (DataAvailable()) return true;
    if (MarkHeld(also)) return false;
    const int64_t now = clock_.MonotonicUs();
    int64_t next = std::min(pending_.empty() ? INT64_MAX : pending_.front().first,
                            NextChangeUs(also, now));
    if (next <= now + timeoutUs) {
      clock_.AdvanceUs(std::max<int64_t>(0, next - now));
      return DataAvailable();
    }
    clock_.AdvanceUs(std::max<int64_t>(0, timeoutUs));
    return DataAvailable();
  }

  std::vector<std::pair<int64_t, std::string>> writes;  // start time (ms), bytes
  std::vector<int64_t> writesUs;                         // the same start times in us
  std::string lost;
  int waits = 0;

 private:
  void Deliver() {
    while (!pending_.empty() && pending_.front().first <= clock_.MonotonicUs()) {
      if (open) {
        Receive(pending_.front().second);
      } else {
        lost += pending_.front().second;
      }
      pending_.pop_front();
    }
  }

  FakeClock& clock_;
  std::deque<std::pair<int64_t, std::string>> pending_;
};

// A fresh state on the timed doubles.
struct LineFixture {
  LineFixture() : console(clock), serial(clock), net(clock), program(console, clock, serial, net) {}
  std::string Run(std::string_view line) {
    Dispatch(ctx, line);
    return console.Take();
  }

  FakeClock clock;
  TimedKeyConsole console;
  TimedSerialPort serial;
  FakeNetwork net;
  Program program;
  Context& ctx = program.ctx;
};

}  // namespace quorvant::testing
