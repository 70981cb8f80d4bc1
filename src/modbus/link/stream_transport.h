// A master's exchanges over a stream of the connection pool: plain TCP, or
// TLS with its handshake when the stream is made; numbered requests where
// the codec numbers them (MBAP), and a stream closed on a timeout, on bytes
// no frame begins with and when the peer ends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "modbus/link/tcp_link.h"
#include "modbus/link/tls.h"
#include "modbus/link/transport.h"
#include "shell/clock.h"

namespace quorvant {

class StreamTransport : public Transport {
 public:
  // `tls` carries a TLS endpoint's streams (nothing: its certificates could
  // not be loaded, and every exchange fails with kTlsSettings).
  StreamTransport(Network& net, Clock& clock, TcpConnections& pool, const Endpoint& endpoint,
                  TlsContext* tls);

  const std::string& Where() const override { return where_; }
  const std::string& TrafficWhere() const override { return trafficWhere_; }
  LinkEnd Open(const ExchangeOptions& options, NetError& error) override;
  LinkEnd Prepare(const Codec& codec, const ExchangeOptions& options, ExchangeObserver& observer,
                  NetError& error) override;
  uint16_t NextTransaction(const Codec& codec) override {
    return codec.numbered ? pool_.NextTransactionId() : 0;
  }
  ReplyWait WaitForReply(const Codec& codec, const ExchangeOptions& options, size_t requestBytes,
                         int64_t deadlineUs) override;
  LinkEnd Finish(ReceiveEnd end, NetError& error) override;

  bool TransmitterReady() override { return link_->TransmitterReady(); }
  void Send(std::string_view frame) override { link_->Send(frame); }
  bool DataAvailable() override { return link_->DataAvailable(); }
  uint8_t ReadByte() override { return link_->ReadByte(); }
  bool WaitReceived(int64_t timeoutUs, std::span<WaitItem> also) override {
    return link_->WaitReceived(timeoutUs, also);
  }
  bool Ended() override { return link_->Ended(); }

 private:
  Network& net_;
  Clock& clock_;
  TcpConnections& pool_;
  Endpoint endpoint_;
  TlsContext* tls_;
  std::string where_;         // host:port
  std::string trafficWhere_;  // "tls host:port" inside TLS
  Stream* stream_ = nullptr;
  std::optional<TcpLink> link_;
  std::optional<EventPace> pace_;
};

}  // namespace quorvant
