// What Modbus frames move over: a serial line or a TCP stream. The master
// and slave loops send and receive through a link; how bytes move is the
// link's business, how long to wait for them is the receive loop's pace.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "modbus/link/serial_port.h"

namespace quorvant {

class Link {
 public:
  virtual ~Link() = default;
  // True when a frame can be handed over now.
  virtual bool TransmitterReady() = 0;
  // Hands the whole frame over.
  virtual void Send(std::string_view frame) = 0;
  virtual bool DataAvailable() = 0;
  // The oldest received byte; call only after DataAvailable.
  virtual uint8_t ReadByte() = 0;
  // Waits until a byte can be read, an item of `also` is ready (the keys)
  // or `timeoutUs` has passed; true when a byte can be read.
  virtual bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) = 0;
  // True once the stream has ended (peer closed, device failed): nothing more
  // will arrive, so waiting on is pointless.
  virtual bool Ended() { return false; }
};

// The open serial port. Paced: 255 bytes a WriteText call with the port's
// 10 ms after each byte; otherwise the frame in one write.
class SerialLink : public Link {
 public:
  SerialLink(SerialPort& port, bool paced) : port_(port), paced_(paced) {}
  bool TransmitterReady() override { return port_.TransmitterReady(); }
  void Send(std::string_view frame) override;
  bool DataAvailable() override { return port_.DataAvailable(); }
  uint8_t ReadByte() override { return port_.ReadByte(); }
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override {
    return port_.WaitReceived(timeoutUs, also);
  }

 private:
  SerialPort& port_;
  bool paced_;
};

}  // namespace quorvant
