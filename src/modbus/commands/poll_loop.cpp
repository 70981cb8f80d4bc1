// The poll loop shared by the poll of a range and the poll of a map.
#include "modbus/commands/poll_loop.h"

#include "modbus/commands/waits.h"
#include "shell/screen.h"

namespace quorvant {

namespace {

// Echo off for the life of the poll: echoed frames would tear the screen and
// the lines apart.
class EchoOff {
 public:
  explicit EchoOff(Context& ctx) : ctx_(ctx), saved_(ctx.settings.echoMode) {
    ctx.settings.echoMode = kEchoOff;
  }
  ~EchoOff() { ctx_.settings.echoMode = saved_; }

 private:
  Context& ctx_;
  uint8_t saved_;
};

// The last sink first, the display last: what can refuse the poll (the
// broker, the csv file) does so before the screen is touched. When one
// refuses, those opened before it give back what they took.
bool OpenSinks(PollSinks& sinks) {
  for (auto it = sinks.rbegin(); it != sinks.rend(); ++it) {
    if ((*it)->Open()) continue;
    for (auto opened = sinks.rbegin(); opened != it; ++opened) (*opened)->Abandon();
    return false;
  }
  return true;
}

// The wait between two polls: keys go to the sinks, the full-screen clock is
// kept, a new window size is adopted (after waiting for 80x25 when it is
// smaller) and redrawn, and the broker is served, until the monotonic time
// `dueUs`. False on Esc.
bool WaitForNextPoll(Context& ctx, int64_t dueUs, PollSinks& sinks) {
  return WaitWatchingKeys(
      ctx, dueUs,
      [&](int key, int scanCode) {
        for (auto& sink : sinks) sink->Key(key, scanCode);
      },
      [&] {
        if (ctx.runMode == kFullScreen)
          ShowClock(ctx, ctx.settings.foregroundColor, ctx.settings.backgroundColor);
        if (ctx.console.IsTerminal() && ctx.console.TakeResize()) {
          AdoptWindowSize(ctx);
          if (WaitForMinimumSize(ctx, 80, 25))
            for (auto& sink : sinks) sink->Resized();
        }
        for (auto& sink : sinks) sink->Waiting();
      });
}

// One poll: false when Esc broke it off (it is not counted) or a sink failed.
// Every sink hears of a counted poll, also after one has failed.
bool PollOnce(Context& ctx, PollSource& source, PollSinks& sinks) {
  const LocalTime at = ctx.clock.Now();
  for (auto& sink : sinks) sink->BeforeExchange();
  const PollRead read = source.Read();
  for (auto& sink : sinks) sink->AfterExchange(read.reply, read.escaped);
  if (read.escaped) return false;
  const std::string line = source.Keep(at, read.reply);
  bool ok = true;
  for (auto& sink : sinks) ok = sink->Polled({at, read.reply, line}) && ok;
  return ok;
}

}  // namespace

PollSlot NextPollSlot(int64_t firstUs, int64_t periodUs, int64_t slot, int64_t nowUs) {
  PollSlot next{slot + 1, 0};
  const int64_t late = nowUs - (firstUs + next.slot * periodUs);
  if (late > 0) {
    next.missed = (late + periodUs - 1) / periodUs;
    next.slot += next.missed;
  }
  return next;
}

CommandResult RunPoll(Context& ctx, PollSource& source, PollSinks& sinks, int everyMs,
                      int64_t times) {
  EchoOff echoOff(ctx);
  if (!OpenSinks(sinks)) return kFailure;
  for (auto& sink : sinks) sink->Start();
  // Poll k starts k x MS after the first, so lateness does not add up; a poll
  // that overruns skips the slots it missed (counted), and the next starts on
  // the slot after.
  const int64_t firstUs = ctx.clock.MonotonicUs();
  const int64_t periodUs = int64_t{everyMs} * 1000;
  int64_t slot = 0;
  for (;;) {
    if (!PollOnce(ctx, source, sinks)) break;
    if (times > 0 && source.Stats().polls >= times) break;
    const PollSlot next = NextPollSlot(firstUs, periodUs, slot, ctx.clock.MonotonicUs());
    if (next.missed > 0) source.Skip(next.missed);
    slot = next.slot;
    if (!WaitForNextPoll(ctx, firstUs + slot * periodUs, sinks)) break;
  }
  bool failed = false;
  for (auto& sink : sinks) {
    sink->Finish();
    failed = failed || sink->Failed();
  }
  ctx.console.WriteLine(SummaryLine(source.Stats(), ctx.catalog));
  return source.Stats().answered > 0 && !failed ? kSuccess : kFailure;
}

}  // namespace quorvant
