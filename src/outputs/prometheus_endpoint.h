// The scrape endpoint: an HTTP/1.1 server of its own on one listener,
// serving GET /metrics (the metrics book's exposition) and 404 for any other
// path. It is served from the program's waits. Bounded: a request head of
// at most kMaxHead bytes, at most kMaxClients at once (a further one gets
// 503 and is closed), each client closed after its answer or after
// kClientTimeoutUs, whether it never sends a whole head or never reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/link/network.h"
#include "outputs/metrics.h"
#include "shell/clock.h"

namespace quorvant {

// Where the endpoint listens: [prometheus] listen, "HOST:PORT" or only
// "PORT" (then on loopback).
struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 9502;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

class PrometheusEndpoint : public ServedSource, public Output {
 public:
  static constexpr size_t kMaxHead = 8192;
  static constexpr size_t kMaxClients = 4;
  static constexpr int64_t kClientTimeoutUs = 10'000'000;

  // `outputs` gives the outputs' counters at each scrape.
  using OutputsOf = std::function<std::vector<OutputCounters>()>;
  PrometheusEndpoint(std::unique_ptr<Listener> listener, Clock& clock, OutputsOf outputs);
  ~PrometheusEndpoint() override;

  void Take(const DeviceReading& reading) override { book_.Take(reading); }

  void AddItems(std::vector<WaitItem>& items) override;
  int64_t DueUs() const override;
  void Serve(std::span<const WaitItem> items) override;

  uint64_t Scrapes() const { return scrapes_; }
  uint64_t Refused() const { return refused_; }
  size_t Clients() const { return clients_.size(); }

 private:
  struct Client {
    std::unique_ptr<Stream> stream;
    std::string in;
    bool answered = false;
    int64_t sinceUs = 0;
  };
  void Accept(int64_t nowUs);
  // Reads what came and answers a whole head; false when the client is done.
  bool Step(Client& c, const WaitItem& item, int64_t nowUs);
  std::string Answer(std::string_view head);

  std::unique_ptr<Listener> listener_;
  Clock& clock_;
  OutputsOf outputs_;
  MetricsBook book_;
  std::vector<std::unique_ptr<Client>> clients_;
  uint64_t scrapes_ = 0, refused_ = 0;
};

}  // namespace quorvant
