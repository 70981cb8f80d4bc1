// The commands' side of the one wait: the user's keys and the broker as
// sources, the key watch of a running command, and the wait between
// exchanges (a poll's period, a ping's interval, the prompt, a pause), which
// sleeps until its time, a key, the clock's next second, the kept serial
// port's idle close or the broker, whichever comes first.
#pragma once

#include <cstdint>
#include <functional>

#include "modbus/link/waiter.h"
#include "shell/context.h"

namespace quorvant {

// The keys of a console as a source of the one wait: the break keys of a
// running command (only a person's keys at a terminal, and a stop request),
// or any input (the prompt's, piped input too).
class KeySource : public Waitable {
 public:
  enum Mode { kBreakKeys, kInput };
  explicit KeySource(Console& console, Mode mode = kBreakKeys)
      : console_(console), mode_(mode) {}
  int Fd() const override;
  bool Holds() const override;
  Console& Keys() const { return console_; }

 private:
  Console& console_;
  Mode mode_;
};

// The broker's socket as a source; with `wakeOnMessage`, a message it sent
// and nobody has taken ends the wait at once.
class BrokerSource : public Waitable {
 public:
  BrokerSource(MqttSession& session, bool wakeOnMessage)
      : session_(session), wakeOnMessage_(wakeOnMessage) {}
  int Fd() const override;
  bool Holds() const override;

 private:
  MqttSession& session_;
  bool wakeOnMessage_;
};

// A key other than Esc that a running command sees: the character, or 0 and
// the scan code of an extended key.
using KeyHandler = std::function<void(int key, int scanCode)>;

// The key watch of every command that waits: an extended key arrives as 0
// and its scan code, and neither half counts as Esc.
class EscWatch {
 public:
  // Takes the keys that are waiting; true once Esc has come. The other keys
  // go to `onKey` when there is one.
  bool Pressed(Console& console, const KeyHandler& onKey = {});

 private:
  bool escaped_ = false;
  bool scanCodeNext_ = false;
};

// The one timed wait of the commands: until `dueUs` of the monotonic clock.
// At every look it takes the keys (false on Esc; the others go to `onKey`),
// runs `eachLook` (a clock on the screen: the wait then also ends at each
// new second), closes the kept serial port once idle and serves the broker;
// between looks it sleeps until the time, a key, the next second, the idle
// close or the broker (its socket, its keep-alive or reconnect, a message it
// sent), in one wait.
bool WaitWatchingKeys(Context& ctx, int64_t dueUs, const KeyHandler& onKey = {},
                      const std::function<void()>& eachLook = {});

// The prompt's wait for input: at most `forUs` (the prompt's look at the
// clock, the schedule and the window), ending early at a key of any input.
// The broker is served and an idle kept port closed as everywhere.
void WaitForInput(Context& ctx, int64_t forUs);

// A wait that no key ends: until `dueUs` or a stop request, the broker
// served and an idle kept port closed meanwhile.
void WaitWithoutKeys(Context& ctx, int64_t dueUs);

// Reads one whole key (ReadWholeKey) once one is there, the broker served
// and an idle kept port closed while it waits.
int WaitForWholeKey(Context& ctx);

// The broker session's connect wait (MqttConnectWait): up to `timeoutUs` on
// the session and the keys in one wait, an idle kept port closed; false on
// Esc, which breaks the connect off. Other keys are dropped.
bool WaitForBrokerAnswer(Context& ctx, WaitItem& session, int64_t timeoutUs);

}  // namespace quorvant
