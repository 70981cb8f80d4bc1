// The broker of a program built without a broker client.
#include "mqtt/broker.h"

namespace quorvant {

namespace {

// Holds no state. Each call that reports a status fails, and Connect never calls its listener, so
// a caller learns of the failure from the returned status alone.
class AbsentBroker : public Broker {
 public:
  BrokerStatus Connect(const BrokerConnect&, BrokerListener&) override {
    return {BrokerCode::kFailed, 0, "no broker client"};
  }
  BrokerStatus Disconnect() override { return None(); }
  void Close() override {}
  // `mid` is left as the caller had it, here and in Subscribe.
  BrokerStatus Publish(const MqttMessage&, int&) override { return None(); }
  BrokerStatus Subscribe(const std::string&, int, int&) override { return None(); }
  BrokerStatus Unsubscribe(const std::string&) override { return None(); }
  BrokerStatus Read() override { return None(); }
  BrokerStatus Write() override { return None(); }
  BrokerStatus Misc() override { return None(); }
  int Fd() const override { return -1; }
  bool Open() const override { return false; }
  bool WantsWrite() const override { return false; }

 private:
  static BrokerStatus None() { return {BrokerCode::kNoConnection, 0, "no connection"}; }
};

}  // namespace

Broker& NoBroker() {
  // Built at the first call and shared by every caller, which works because the class has no
  // fields.
  static AbsentBroker broker;
  return broker;
}

}  // namespace quorvant
