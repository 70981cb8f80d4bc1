// The key watch and the commands' one wait.
#include "modbus/commands/waits.h"

#include <algorithm>
#include <vector>

#include "modbus/commands/device_port.h"
#include "modbus/commands/modbus_state.h"
#include "mqtt/mqtt_session.h"

namespace quorvant {

namespace {

// One wait of at most `leftUs` on the keys (when given) and the broker,
// shortened to the kept port's idle close and the broker's own due time
// (its keep-alive, a reconnect, a connect's deadline); then the idle port
// closed and the broker served with what the wait found.
void WaitOnce(Context& ctx, KeySource* keys, int64_t leftUs, bool wakeOnMessage) {
  MqttSession& mqtt = ctx.mqtt;
  std::vector<WaitItem> items;
  if (keys) items.push_back(WaitItem{.what = keys, .read = true});
  BrokerSource broker(mqtt, wakeOnMessage);
  int brokerAt = -1;
  if (mqtt.Active()) {
    brokerAt = static_cast<int>(items.size());
    items.push_back(WaitItem{.what = &broker, .read = true, .write = mqtt.WantsWrite()});
    const int64_t dueMs = mqtt.DueMs() - ctx.clock.MonotonicMs();
    leftUs = std::min(leftUs, std::clamp<int64_t>(dueMs, 0, leftUs / 1000 + 1) * 1000);
  }
  // The served parts' items follow, each part's in one run.
  const std::vector<ServedSource*> served = ctx.modbus.served;
  std::vector<size_t> firsts;
  for (ServedSource* part : served) {
    firsts.push_back(items.size());
    part->AddItems(items);
    const int64_t due = part->DueUs();
    if (due != INT64_MAX)
      leftUs = std::clamp<int64_t>(due - ctx.clock.MonotonicUs(), 0, leftUs);
  }
  firsts.push_back(items.size());
  leftUs = UntilIdleCloseUs(ctx, leftUs);
  ctx.modbus.waiter.Wait(items, leftUs);
  CloseIdlePort(ctx);
  if (brokerAt >= 0)
    mqtt.Serve(items[static_cast<size_t>(brokerAt)].readable,
               items[static_cast<size_t>(brokerAt)].writable);
  for (size_t k = 0; k < served.size(); ++k)
    served[k]->Serve(std::span<const WaitItem>(items).subspan(firsts[k], firsts[k + 1] - firsts[k]));
}

}  // namespace

int BrokerSource::Fd() const { return session_.Fd(); }

bool BrokerSource::Holds() const {
  return session_.Holds() || (wakeOnMessage_ && session_.HasReceived());
}

int KeySource::Fd() const {
  // Keys of anything but a person at a terminal never break a command.
  if (mode_ == kBreakKeys && !console_.Interactive()) return -1;
  return console_.KeyDescriptor();
}

bool KeySource::Holds() const {
  return mode_ == kBreakKeys ? console_.BreakKeyPressed() : console_.KeyPressed();
}

bool EscWatch::Pressed(Console& console, const KeyHandler& onKey) {
  while (!escaped_ && console.BreakKeyPressed()) {
    const int key = console.ReadKey();
    if (scanCodeNext_) {
      scanCodeNext_ = false;
      if (onKey) onKey(0, key);
    } else if (key == 0) {
      scanCodeNext_ = true;
    } else if (key == kKeyEsc) {
      escaped_ = true;
    } else if (onKey) {
      onKey(key, 0);
    }
  }
  return escaped_;
}

bool WaitWatchingKeys(Context& ctx, int64_t dueUs, const KeyHandler& onKey,
                      const std::function<void()>& eachLook) {
  EscWatch esc;
  KeySource keys(ctx.console);
  for (;;) {
    if (esc.Pressed(ctx.console, onKey)) return false;
    if (eachLook) eachLook();
    CloseIdlePort(ctx);
    int64_t left = dueUs - ctx.clock.MonotonicUs();
    if (left <= 0) return true;
    if (eachLook) left = std::min<int64_t>(left, 1'000'000 - ctx.clock.Now().microsecond);
    WaitOnce(ctx, &keys, left, true);
  }
}

void WaitForInput(Context& ctx, int64_t forUs) {
  CloseIdlePort(ctx);
  KeySource input(ctx.console, KeySource::kInput);
  WaitOnce(ctx, &input, forUs, false);
}

int WaitForWholeKey(Context& ctx) {
  while (!ctx.console.KeyPressed()) WaitForInput(ctx, kLongestWaitUs);
  return ReadWholeKey(ctx.console);
}

void WaitWithoutKeys(Context& ctx, int64_t dueUs) {
  for (;;) {
    const int64_t left = dueUs - ctx.clock.MonotonicUs();
    if (left <= 0 || ctx.console.StopRequested()) return;
    WaitOnce(ctx, nullptr, left, false);
  }
}

bool WaitForBrokerAnswer(Context& ctx, WaitItem& session, int64_t timeoutUs) {
  KeySource keys(ctx.console);
  WaitItem items[] = {session, WaitItem{.what = &keys, .read = true}};
  ctx.modbus.waiter.Wait(items, UntilIdleCloseUs(ctx, timeoutUs));
  CloseIdlePort(ctx);
  session.readable = items[0].readable;
  session.writable = items[0].writable;
  return !EscWatch().Pressed(ctx.console);
}

}  // namespace quorvant
