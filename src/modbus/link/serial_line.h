// A serial line: its port with the port that fast timing keeps open between
// exchanges, and the master's transport over it (classic timing's 10 ms
// passes and paced writes, or fast timing's pace of the line with the quiet
// line before an RTU request). One object a line: the port and the kept
// state it refers to belong to whoever runs the line (the program's state,
// or a thread of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "modbus/link/connections.h"
#include "modbus/link/serial_port.h"
#include "modbus/link/transport.h"
#include "shell/clock.h"

namespace quorvant {

class SerialLine {
 public:
  // `portIdleMs`: how long a kept port stays open unused (0: it is not kept).
  SerialLine(SerialPort& port, KeptPort& kept, Clock& clock, int portIdleMs)
      : port_(port), kept_(kept), clock_(clock), portIdleMs_(portIdleMs) {}

  SerialPort& Port() { return port_; }
  Clock& LineClock() { return clock_; }

  // OpenPort with the entry's name and line settings, reading on demand in
  // fast timing; false on refusal. A kept port is closed first, so the
  // caller has the port to itself.
  bool Open(const DeviceEntry& device, bool fast);
  // The port for one exchange, false when it is refused. Classic timing
  // opens it (Open); fast timing uses the kept port when it is open with the
  // entry's name and line settings, else opens it and keeps it.
  // `quietSinceUs` becomes the time from which the port has been receiving:
  // the end of the last exchange on a kept port, else now.
  bool Use(const DeviceEntry& device, bool fast, int64_t& quietSinceUs);
  // The end of the exchange: classic timing closes the port; fast timing
  // keeps it open after an exchange that got its reply (`keep`), else
  // closes it.
  void Done(bool keep);
  // Closes the kept port, if any.
  void CloseKept();
  // Closes the kept port once it has been unused for the idle time.
  void CloseIdle();
  // How long a wait may last before CloseIdle has work: the time until the
  // kept port is due to close, or `longest` when none is kept.
  int64_t UntilIdleCloseUs(int64_t longest) const;

 private:
  SerialPort& port_;
  KeptPort& kept_;
  Clock& clock_;
  int portIdleMs_;
};

// A master's exchanges on the serial line of a device entry: the port is
// opened for each (classic timing) or kept (fast timing); a classic write
// is paced, a fast one goes in one write after the quiet line.
class SerialLineTransport : public Transport {
 public:
  SerialLineTransport(SerialLine& line, const DeviceEntry& device);

  const std::string& Where() const override { return where_; }
  LinkEnd Open(const ExchangeOptions& options, NetError& error) override;
  LinkEnd Prepare(const Codec& codec, const ExchangeOptions& options, ExchangeObserver& observer,
                  NetError& error) override;
  ReplyWait WaitForReply(const Codec& codec, const ExchangeOptions& options, size_t requestBytes,
                         int64_t deadlineUs) override;
  LinkEnd Finish(ReceiveEnd end, NetError& error) override;

  bool TransmitterReady() override { return line_.Port().TransmitterReady(); }
  void Send(std::string_view frame) override { SerialLink(line_.Port(), paced_).Send(frame); }
  bool DataAvailable() override { return line_.Port().DataAvailable(); }
  uint8_t ReadByte() override { return line_.Port().ReadByte(); }
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override {
    return line_.Port().WaitReceived(timeoutUs, also);
  }

 private:
  SerialLine& line_;
  DeviceEntry device_;
  std::string where_;
  bool paced_ = true;
  int64_t quietSinceUs_ = 0;
  std::optional<PolledReplyPace> polled_;
  std::optional<EventPace> event_;
};

}  // namespace quorvant
