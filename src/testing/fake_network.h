// An in-memory network for tests: endpoints that a test opens and plays the
// peer of, streams whose bytes arrive at given moments of the fake clock,
// listeners a test connects clients to. Nothing leaves the process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modbus/link/network.h"

namespace quorvant::testing {

class FakeClock;

// The two ends of one fake connection share this.
struct FakeWire {
  std::string toProgram;          // arrived, not yet received by the program
  std::deque<std::pair<int64_t, std::string>> scheduled;  // (us, bytes) still on their way
  std::string fromProgram;        // everything the program sent
  bool peerClosed = false;        // after the scheduled bytes
  int64_t resetAt = INT64_MAX;    // from then on the stream has failed
  bool programClosed = false;
  size_t sendRoom = SIZE_MAX;     // bytes the program may still send at once
};

// The test's end of a connection.
class FakePeer {
 public:
  FakePeer(std::shared_ptr<FakeWire> wire, FakeClock& clock) : wire_(std::move(wire)), clock_(clock) {}
  // Bytes that reach the program `afterUs` from now.
  void Send(std::string_view bytes, int64_t afterUs = 0);
  // Closes the peer's end once everything sent so far has arrived.
  void Close() { wire_->peerClosed = true; }
  // Closes `afterUs` from now with bytes the program has not received: the
  // host resets the stream, the program's end fails then, what it had not
  // received is lost.
  void Reset(int64_t afterUs = 0);
  const std::string& Received() const { return wire_->fromProgram; }
  bool ProgramClosed() const { return wire_->programClosed; }
  // Called after every Send of the program with everything it sent so far.
  std::function<void(FakePeer&, const std::string&)> onReceive;
  FakeWire& Wire() { return *wire_; }

 private:
  std::shared_ptr<FakeWire> wire_;
  FakeClock& clock_;
};

class FakeNetwork : public Network {
 public:
  explicit FakeNetwork(FakeClock& clock) : clock_(clock) {}

  // A server at host:port that takes connections; each one gives a peer.
  void Serve(const std::string& host, uint16_t port) { endpoints_[Key(host, port)] = NetError::kNone; }
  // Connecting there fails with `error` (kRefused is the answer of any other endpoint).
  void Refuse(const std::string& host, uint16_t port, NetError error) {
    endpoints_[Key(host, port)] = error;
  }
  // Listen fails with `error` at host:port.
  void RefuseListen(const std::string& host, uint16_t port, NetError error) {
    listenErrors_[Key(host, port)] = error;
  }
  // A client connecting to a listener of the program; nothing when none listens there.
  FakePeer* ConnectClient(const std::string& host, uint16_t port);

  // The peers of the connections the program made (or that clients made), in order.
  std::vector<std::unique_ptr<FakePeer>> peers;
  std::vector<std::string> connects;  // "host:port" of every connect attempt
  // Called when the program connects; may set up the new peer's onReceive.
  std::function<void(FakePeer&)> onConnect;
  // Called when the program has begun to listen; clients may connect from here.
  std::function<void(const std::string& address, uint16_t port)> onListen;

  std::unique_ptr<Stream> Connect(const std::string& host, uint16_t port,
                                  const ConnectOptions& options, NetError& error) override;
  std::unique_ptr<Listener> Listen(const std::string& address, uint16_t port,
                                   const ListenOptions& options, NetError& error) override;
  // The one wait of the tests: the streams, the listeners and any other
  // source (the keys) on the fake clock, which moves to the next moment one
  // of them can become ready (fake_wait.h) or by the whole timeout.
  void Wait(std::span<WaitItem> items, int64_t timeoutUs) override;

  FakeClock& clock() { return clock_; }

 private:
  static std::string Key(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
  }
  friend class FakeListener;

  FakeClock& clock_;
  std::map<std::string, NetError> endpoints_;
  std::map<std::string, NetError> listenErrors_;
  std::map<std::string, std::deque<std::shared_ptr<FakeWire>>*> listening_;
  static constexpr int kBusyWaitLimit = 1'000'000;
  int busyWaits_ = 0;
};

}  // namespace quorvant::testing
