// The shared receive loop and its paces.
#include "modbus/link/receive.h"

#include <algorithm>

namespace quorvant {

namespace {

// Collects one frame byte by byte from a link, with the waiting left to a pace object. Each round
// waits, takes the bytes the pace allows, tests for a whole or refused frame, then for a cancel,
// the cap and the pace's own end, in that order. Paces carry state from round to round, so each
// frame needs a fresh one. A separate wait clears stray bytes until the line has been quiet long
// enough.
constexpr int kQuietPassesEndingARequest = 2;

}  // namespace

CancelItems::CancelItems(ExchangeObserver& observer) {
  // Without a source the item keeps no target, and Items() then returns an empty span.
  if (Waitable* source = observer.CancelSource()) item_ = {source, true, false};
}

void PolledReplyPace::Wait(Link&, std::string_view, std::span<WaitItem>) {
  clock_.Delay(kPassMs);
}

std::optional<ReceiveEnd> PolledReplyPace::After(Link&, size_t taken, std::string_view) {
  // Empty passes count even before the first byte, so a missing reply ends as kQuiet, not
  // kTimeout, after 100 passes of 10 ms, about one second.
  idle_ = taken > 0 ? 0 : idle_ + 1;
  if (idle_ >= kIdleLimit) return ReceiveEnd::kQuiet;
  return std::nullopt;
}

void PolledRequestPace::Wait(Link& link, std::string_view frame, std::span<WaitItem>) {
  // The first byte is taken as soon as it is there; every other pass, while
  // waiting for it and after it, takes 10 ms.
  if (!frame.empty() || !link.DataAvailable()) clock_.Delay(kPassMs);
}

std::optional<ReceiveEnd> PolledRequestPace::After(Link&, size_t taken, std::string_view frame) {
  // Silence before the first byte is not counted, so an idle slave keeps listening until the
  // observer cancels.
  if (frame.empty()) return std::nullopt;
  quiet_ = taken > 0 ? 0 : quiet_ + 1;
  if (quiet_ >= kQuietPassesEndingARequest) return ReceiveEnd::kQuiet;
  return std::nullopt;
}

// The first-byte limit becomes an absolute time here, so it runs from construction, not from the
// first Wait.
EventPace::EventPace(Clock& clock, int64_t firstByteUs, int64_t gapUs, ExtentRule owedBy)
    : clock_(clock),
      deadline_(firstByteUs == kNoLimit ? kNoLimit : clock.MonotonicUs() + firstByteUs),
      gapUs_(gapUs),
      owedBy_(owedBy) {}

// With a 2000 us gap and the last byte at 100000, the frame ends at 102000, or at 122000 while the
// extent rule still owes it bytes.
int64_t EventPace::WakeAt(std::string_view frame) const {
  if (frame.empty() || gapUs_ == kNoLimit) return deadline_;
  const bool owed = owedBy_ != nullptr && RtuFrameOwed(owedBy_, frame);
  return lastByte_ + gapUs_ + (owed ? kDeliveryAllowanceUs : 0);
}

void EventPace::Wait(Link& link, std::string_view frame, std::span<WaitItem> also) {
  if (link.DataAvailable() || link.Ended()) return;
  const int64_t wakeAt = WakeAt(frame);
  // Without a limit the wait is still cut into long slices; After then finds no end and the loop
  // waits again.
  const int64_t left = wakeAt == kNoLimit ? kLongestWaitUs : wakeAt - clock_.MonotonicUs();
  if (left > 0) link.WaitReceived(left, also);
}

std::optional<ReceiveEnd> EventPace::After(Link& link, size_t taken, std::string_view frame) {
  const int64_t now = clock_.MonotonicUs();
  // Must be updated before WakeAt is called, or the gap would be measured from an older byte.
  if (taken > 0) lastByte_ = now;
  // Bytes still readable after the link has ended are taken first.
  if (link.Ended() && !link.DataAvailable()) return ReceiveEnd::kEnded;
  int64_t wakeAt = WakeAt(frame);
  if (wakeAt == kNoLimit || now < wakeAt) return std::nullopt;
  // With no gap limit the deadline covers the whole frame, so a partly received one also ends as
  // kTimeout.
  return frame.empty() || gapUs_ == kNoLimit ? ReceiveEnd::kTimeout : ReceiveEnd::kQuiet;
}

ReceiveEnd ReceiveFrame(Link& link, Pace& pace, ExtentRule extent, size_t cap,
                        std::string& frame, ExchangeObserver& observer) {
  frame.clear();
  CancelItems cancel(observer);
  for (;;) {
    pace.Wait(link, frame, cancel.Items());
    size_t taken = 0;
    // A pace that allows one byte per look needs at least 8 passes, 80 ms, for an 8-byte frame.
    while (taken < pace.BytesPerLook() && frame.size() < cap && link.DataAvailable()) {
      uint8_t b = link.ReadByte();
      observer.ReceivedByte(b);
      frame += static_cast<char>(b);
      ++taken;
      if (extent == nullptr) continue;
      FrameExtent e = extent(frame);
      if (e.state == FrameExtent::kInvalid) return ReceiveEnd::kInvalid;
      if (e.state == FrameExtent::kComplete) {
        // kComplete means that the length is known, not that all its bytes are here, hence the
        // size test.
        if (frame.size() >= e.length) return ReceiveEnd::kComplete;
        // Room for the rest at once, not a reallocation every doubling.
        if (frame.capacity() < e.length) frame.reserve(std::min(e.length, cap));
      }
    }
    // Checked after the bytes are taken, so a frame completed in this look is returned even if the
    // user has just broken off.
    if (observer.Cancelled()) return ReceiveEnd::kEsc;
    if (frame.size() >= cap) return ReceiveEnd::kCap;
    if (std::optional<ReceiveEnd> end = pace.After(link, taken, frame)) return *end;
  }
}

void DropReceived(Link& link) {
  while (link.DataAvailable()) link.ReadByte();
}

bool WaitForQuietLine(Clock& clock, Link& link, int64_t quietUs, int64_t limitUs,
                      int64_t quietSinceUs, ExchangeObserver& observer) {
  // Fixed once, so a line that never falls quiet cannot extend the wait; reaching this limit also
  // returns true.
  const int64_t giveUp = clock.MonotonicUs() + limitUs;
  int64_t quietSince = quietSinceUs;
  CancelItems cancel(observer);
  // A wait that ended with nothing received has just looked at the link:
  // the request may follow without another look (a system call saved on
  // the way to every fast request).
  for (bool look = true;;) {
    if (look && link.DataAvailable()) {
      DropReceived(link);
      quietSince = clock.MonotonicUs();
    }
    if (observer.Cancelled()) return false;
    const int64_t now = clock.MonotonicUs();
    // With quietUs 2000 and the line busy until 10000, the wait ends at 12000; a byte dropped at
    // 11800 moves that to 13800, unless giveUp comes first.
    const int64_t until = std::min(quietSince + quietUs, giveUp);
    if (now >= until) return true;
    look = link.WaitReceived(until - now, cancel.Items());
  }
}

}  // namespace quorvant
