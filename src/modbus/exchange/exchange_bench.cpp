// What a device costs when many run at once, a thread each: N devices on
// loopback Modbus TCP, each read by its own thread through the master
// exchange as fast as its peer answers. The figures: requests per second of
// all of them, the resident memory a device's thread adds (its stack as far
// as it is touched, its transport and connection), and how often a thread
// waits for one request (each wait is one sleep and one wake-up at most).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/host.h"
#include "modbus/exchange/client.h"
#include "modbus/link/stream_transport.h"

namespace quorvant {
namespace {

// The host's network, counting its waits.
class CountingNetwork : public Network {
 public:
  std::unique_ptr<Stream> Connect(const std::string& host, uint16_t port,
                                  const ConnectOptions& options, NetError& error) override {
    return HostNetwork().Connect(host, port, options, error);
  }
  std::unique_ptr<Listener> Listen(const std::string& address, uint16_t port,
                                   const ListenOptions& options, NetError& error) override {
    return HostNetwork().Listen(address, port, options, error);
  }
  void Wait(std::span<WaitItem> items, int64_t timeoutUs) override {
    ++waits;
    HostWaiter().Wait(items, timeoutUs);
  }
  int64_t waits = 0;
};

// A Modbus TCP peer on loopback that answers every read of one register at
// once, for any number of clients, on a thread of its own.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 256);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port = 0;

 private:
  void Serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    std::vector<std::string> input{std::string()};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        fds.push_back({::accept(listener_, nullptr, nullptr), POLLIN, 0});
        input.emplace_back();
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[512];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        input[i].append(buffer, static_cast<size_t>(n));
        // A read request is 12 bytes; its answer one register.
        while (input[i].size() >= 12) {
          const std::string& r = input[i];
          const char reply[] = {r[0], r[1], 0, 0, 0, 5, r[6], 3, 2, 0, 42};
          if (::write(fds[i].fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
          input[i].erase(0, 12);
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].fd >= 0) ::close(fds[i].fd);
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

void DevicesAtOnce(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  Peer peer;
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<int64_t> requests{0}, waits{0};
  for (auto _ : state) {
    // The cells each device reads into are the caller's, made first: the
    // figure is what the thread, its transport and its connection add.
    std::vector<std::unique_ptr<RegisterBuffer>> cells;
    for (int k = 0; k < devices; ++k) cells.push_back(std::make_unique<RegisterBuffer>());
    const int64_t before = ResidentKiB();
    std::vector<std::thread> threads;
    for (int k = 0; k < devices; ++k) {
      threads.emplace_back([&, k] {
        SystemClock clock;
        CountingNetwork net;
        TcpConnections pool;
        ExchangeObserver quiet;
        StreamTransport transport(net, clock, pool, {StreamKind::kPlain, "127.0.0.1", peer.port},
                                  nullptr);
        ExchangeEnv env{transport, CodecOf(Framing::kTcp), clock, ExchangeOptions{}, quiet};
        RegisterBuffer& registers = *cells[k];
        int64_t mine = 0;
        const TransactionRequest read{.request = {0, kReadHoldingRegisters, 1, 1}, .cells = true};
        RunTransaction(env, read, registers);
        ready.fetch_add(1);
        while (!stop) {
          RunTransaction(env, read, registers);
          ++mine;
        }
        requests.fetch_add(mine);
        waits.fetch_add(net.waits);
      });
    }
    while (ready.load() < devices) std::this_thread::yield();
    const int64_t grown = ResidentKiB() - before;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (std::thread& t : threads) t.join();
    state.counters["requests/s"] = benchmark::Counter(
        static_cast<double>(requests.load()) / 0.5, benchmark::Counter::kDefaults);
    state.counters["KiB RSS/device"] = static_cast<double>(grown) / devices;
    state.counters["waits/request"] =
        static_cast<double>(waits.load()) / std::max<int64_t>(1, requests.load() + devices);
  }
}
BENCHMARK(DevicesAtOnce)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvant

BENCHMARK_MAIN();
