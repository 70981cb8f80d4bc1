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

// The sinks as the window lets them be told: while it is smaller than the
// minimum, those that draw hear nothing (the size message stands on the
// screen, and an exchange's report goes under it); the polls, the file and
// the broker go on.
class Sinks {
 public:
  Sinks(Context& ctx, PollSinks& sinks) : ctx_(ctx), sinks_(sinks) {}

  template <class Event>
  void Tell(Event event) {
    for (auto& sink : sinks_)
      if (!small_ || !sink->Draws()) event(*sink);
  }

  // Before the first poll: on a terminal too small the message is shown.
  void Start() {
    if (ctx_.console.IsTerminal() && !LargeEnough(ctx_)) ShowSmall();
    Tell([](PollSink& sink) { sink.Start(); });
  }

  // The window took a new size: the view drawn anew for it, or the message.
  void Resized() {
    if (!FollowWindowSize(ctx_)) {
      ShowSmall();
      return;
    }
    small_ = false;
    for (auto& sink : sinks_) sink->Resized();
  }

  // After the last poll the window is as the console loop expects it: the
  // full-screen layout waits for the minimum size as the prompt does.
  void Finish() {
    if (small_) {
      WindowForView(ctx_);
      small_ = false;
    }
    for (auto& sink : sinks_) sink->Finish();
  }

  bool Failed() const {
    bool failed = false;
    for (auto& sink : sinks_) failed = failed || sink->Failed();
    return failed;
  }

 private:
  void ShowSmall() {
    small_ = true;
    ShowSizeMessage(ctx_);
    if (ctx_.screenHeight > 2) ctx_.console.Window(1, 3, ctx_.screenWidth, ctx_.screenHeight);
  }

  Context& ctx_;
  PollSinks& sinks_;
  bool small_ = false;
};

// The wait between two polls: keys go to the sinks, the full-screen clock is
// kept, a new window size is adopted and the view redrawn for it (or the
// size message shown while it is too small), and the broker is served, until
// the monotonic time `dueUs`. False on Esc.
bool WaitForNextPoll(Context& ctx, int64_t dueUs, Sinks& sinks) {
  return WaitWatchingKeys(
      ctx, dueUs,
      [&](int key, int scanCode) { sinks.Tell([&](PollSink& sink) { sink.Key(key, scanCode); }); },
      [&] {
        if (ctx.runMode == kFullScreen)
          ShowClock(ctx, ctx.settings.foregroundColor, ctx.settings.backgroundColor);
        if (ctx.console.IsTerminal() && ctx.console.TakeResize()) sinks.Resized();
        sinks.Tell([](PollSink& sink) { sink.Waiting(); });
      });
}

// One poll: false when Esc broke it off (it is not counted) or a sink failed.
// Every sink hears of a counted poll, also after one has failed.
bool PollOnce(Context& ctx, PollSource& source, Sinks& sinks) {
  const LocalTime at = ctx.clock.Now();
  sinks.Tell([](PollSink& sink) { sink.BeforeExchange(); });
  const PollRead read = source.Read();
  sinks.Tell([&](PollSink& sink) { sink.AfterExchange(read.reply, read.escaped); });
  if (read.escaped) return false;
  const std::string line = source.Keep(at, read.reply);
  bool ok = true;
  sinks.Tell([&](PollSink& sink) { ok = sink.Polled({at, read.reply, line}) && ok; });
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
  Sinks told(ctx, sinks);
  told.Start();
  // Poll k starts k x MS after the first, so lateness does not add up; a poll
  // that overruns skips the slots it missed (counted), and the next starts on
  // the slot after.
  const int64_t firstUs = ctx.clock.MonotonicUs();
  const int64_t periodUs = int64_t{everyMs} * 1000;
  int64_t slot = 0;
  for (;;) {
    if (!PollOnce(ctx, source, told)) break;
    if (times > 0 && source.Stats().polls >= times) break;
    const PollSlot next = NextPollSlot(firstUs, periodUs, slot, ctx.clock.MonotonicUs());
    if (next.missed > 0) source.Skip(next.missed);
    slot = next.slot;
    if (!WaitForNextPoll(ctx, firstUs + slot * periodUs, told)) break;
  }
  told.Finish();
  ctx.console.WriteLine(SummaryLine(source.Stats(), ctx.catalog));
  return source.Stats().answered > 0 && !told.Failed() ? kSuccess : kFailure;
}

}  // namespace quorvant
