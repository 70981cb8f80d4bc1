// The shared receive loop and its paces.
#include "modbus/link/receive.h"

#include <algorithm>

#include "modbus/link/device_port.h"
#include "modbus/link/send.h"

namespace quorvant {

namespace {

// Collects one frame from a link in a repeated cycle: the pace waits, ReceiveFrame takes bytes up
// to the pace's limit, and the pace's After judges the silence. Two paces count empty 10 ms
// passes; EventPace compares clock times, so its After has to follow each look to keep the time of
// the last byte current. The Esc watch is shared with the timed waits, which also serve the broker
// and close an idle port between looks.
constexpr int kQuietPassesEndingARequest = 2;

}  // namespace

bool EscWatch::Pressed(Context& ctx, const KeyHandler& onKey) {
  while (!escaped_ && ctx.console.BreakKeyPressed()) {
    const int key = ctx.console.ReadKey();
    // The flag outlives the call, so an extended key whose halves arrive in different looks is
    // still paired: after a 0, even a value equal to kKeyEsc goes to onKey as a scan code and does
    // not end the wait.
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

bool WaitWatchingKeysUs(Context& ctx, int64_t dueUs, const KeyHandler& onKey,
                        const std::function<void()>& eachLook) {
  EscWatch esc;
  for (;;) {
    if (esc.Pressed(ctx, onKey)) return false;
    if (eachLook) eachLook();
    CloseIdlePort(ctx);
    int64_t left = dueUs - ctx.clock.MonotonicUs();
    if (left <= 0) return true;
    // Wakes by the next full second so that eachLook can keep up with a clock: at microsecond
    // 400,000 the wait is at most 600,000.
    if (eachLook) left = std::min<int64_t>(left, 1'000'000 - ctx.clock.Now().microsecond);
    left = UntilIdleCloseUs(ctx, left);
    if (ctx.mqtt.Active()) {
      // The broker is served meanwhile; a message it sent ends the look early.
      const int64_t ms = std::min<int64_t>((left + 999) / 1000, kKeyLookUs / 1000);
      ctx.mqtt.Wait(ctx.clock, static_cast<int>(std::max<int64_t>(ms, 1)), true);
    } else {
      ctx.console.WaitBreakKey(ctx.clock, std::max<int64_t>(left, 1));
    }
  }
}

bool WaitWatchingKeys(Context& ctx, int64_t dueMs, const KeyHandler& onKey,
                      const std::function<void()>& eachLook) {
  EscWatch esc;
  constexpr int64_t kLookMs = kKeyLookUs / 1000;
  for (;;) {
    if (esc.Pressed(ctx, onKey)) return false;
    if (eachLook) eachLook();
    CloseIdlePort(ctx);
    const int64_t left = dueMs - ctx.clock.MonotonicMs();
    if (left <= 0) return true;
    // The broker is served meanwhile; a message it sent ends the look early.
    ctx.mqtt.Wait(ctx.clock, static_cast<int>(std::min(left, kLookMs)), true);
  }
}

void PolledReplyPace::Wait(Link&, std::string_view) { clock_.Delay(kPassMs); }

std::optional<ReceiveEnd> PolledReplyPace::After(Link&, size_t taken, std::string_view) {
  // Passes before the first byte count too, so a line that stays silent ends after 100 passes,
  // about one second, and also reports kQuiet.
  idle_ = taken > 0 ? 0 : idle_ + 1;
  if (idle_ >= kIdleLimit) return ReceiveEnd::kQuiet;
  return std::nullopt;
}

void PolledRequestPace::Wait(Link& link, std::string_view frame) {
  // The first byte is taken as soon as it is there; every other pass, while
  // waiting for it and after it, takes 10 ms.
  if (!frame.empty() || !link.DataAvailable()) clock_.Delay(kPassMs);
}

std::optional<ReceiveEnd> PolledRequestPace::After(Link&, size_t taken, std::string_view frame) {
  if (frame.empty()) return std::nullopt;
  quiet_ = taken > 0 ? 0 : quiet_ + 1;
  if (quiet_ >= kQuietPassesEndingARequest) return ReceiveEnd::kQuiet;
  return std::nullopt;
}

EventPace::EventPace(Clock& clock, int64_t firstByteUs, int64_t gapUs, ExtentRule owedBy)
    : clock_(clock),
      deadline_(firstByteUs == kNoLimit ? kNoLimit : clock.MonotonicUs() + firstByteUs),
      gapUs_(gapUs),
      owedBy_(owedBy) {}

int64_t EventPace::WakeAt(std::string_view frame) const {
  if (frame.empty() || gapUs_ == kNoLimit) return deadline_;
  // With a gap of 4,000 us, a frame still owed bytes ends 24,000 us after its last byte, any other
  // after 4,000.
  const bool owed = owedBy_ != nullptr && RtuFrameOwed(owedBy_, frame);
  return lastByte_ + gapUs_ + (owed ? kDeliveryAllowanceUs : 0);
}

void EventPace::Wait(Link& link, std::string_view frame) {
  if (link.DataAvailable() || link.Ended()) return;
  int64_t wakeAt = WakeAt(frame);
  int64_t slice = kKeyLookUs;
  if (wakeAt != kNoLimit) slice = std::min(slice, wakeAt - clock_.MonotonicUs());
  if (slice > 0) link.WaitReceived(slice);
}

std::optional<ReceiveEnd> EventPace::After(Link& link, size_t taken, std::string_view frame) {
  const int64_t now = clock_.MonotonicUs();
  if (taken > 0) lastByte_ = now;
  // A closed link can still hold received bytes; they are taken before the end is reported.
  if (link.Ended() && !link.DataAvailable()) return ReceiveEnd::kEnded;
  int64_t wakeAt = WakeAt(frame);
  if (wakeAt == kNoLimit || now < wakeAt) return std::nullopt;
  return frame.empty() || gapUs_ == kNoLimit ? ReceiveEnd::kTimeout : ReceiveEnd::kQuiet;
}

ReceiveEnd ReceiveFrame(Context& ctx, Link& link, Pace& pace, ExtentRule extent, size_t cap,
                        std::string& frame) {
  frame.clear();
  EscWatch esc;
  for (;;) {
    pace.Wait(link, frame);
    size_t taken = 0;
    while (taken < pace.BytesPerLook() && frame.size() < cap && link.DataAvailable()) {
      uint8_t b = link.ReadByte();
      EchoReceived(ctx, b);
      frame += static_cast<char>(b);
      ++taken;
      if (extent == nullptr) continue;
      FrameExtent e = extent(frame);
      if (e.state == FrameExtent::kInvalid) return ReceiveEnd::kInvalid;
      // The rule is asked again after each byte, and the return comes at the frame's last one, so
      // bytes of a following frame stay in the link for the next call.
      if (e.state == FrameExtent::kComplete && frame.size() >= e.length)
        return ReceiveEnd::kComplete;
    }
    if (esc.Pressed(ctx)) return ReceiveEnd::kEsc;
    if (frame.size() >= cap) return ReceiveEnd::kCap;
    if (std::optional<ReceiveEnd> end = pace.After(link, taken, frame)) return *end;
  }
}

void DropReceived(Link& link) {
  while (link.DataAvailable()) link.ReadByte();
}

bool WaitForQuietLine(Context& ctx, Link& link, int64_t quietUs, int64_t limitUs,
                      int64_t quietSinceUs) {
  Clock& clock = ctx.clock;
  const int64_t giveUp = clock.MonotonicUs() + limitUs;
  int64_t quietSince = quietSinceUs;
  EscWatch esc;
  for (;;) {
    if (link.DataAvailable()) {
      DropReceived(link);
      quietSince = clock.MonotonicUs();
    }
    if (esc.Pressed(ctx)) return false;
    const int64_t now = clock.MonotonicUs();
    // Silence that passed before the call counts: with quietUs 4,000 and a last byte 3,000 us ago,
    // 1,000 remain. Each dropped byte restarts the silence but not giveUp, so a line that never
    // rests still returns true at the limit.
    const int64_t until = std::min(quietSince + quietUs, giveUp);
    if (now >= until) return true;
    link.WaitReceived(std::min(until - now, kKeyLookUs));
  }
}

}  // namespace quorvant
