// The receive loop of every exchange: a master's reply, a slave's request.
// The loop takes the bytes, hands each to the observer (the echo), stops at
// the cap, at a frame that the extent rule says is whole, or when the
// observer says the user broke off. The pace says how it waits between two
// looks at the link and when the line has been quiet long enough: polled
// passes of 10 ms, or waiting on the receiver with a response timeout and a
// silence that ends a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modbus/link/link.h"
#include "modbus/link/observer.h"
#include "modbus/wire/codec.h"
#include "modbus/wire/frame_length.h"
#include "shell/clock.h"

namespace quorvant {

// Timing of the polled receive loop: one byte per 10 ms pass; a reply ends
// after kIdleLimit empty passes in a row.
constexpr int kPassMs = 10;
constexpr int kIdleLimit = 100;

enum class ReceiveEnd {
  kComplete,  // the extent rule's length arrived
  kQuiet,     // the pace's silence after the last byte
  kTimeout,   // nothing came in time
  kCap,       // the frame reached the cap
  kEsc,       // the user broke off
  kInvalid,   // the extent rule refused the header
  kEnded,     // the link ended (peer closed)
};

class Pace {
 public:
  virtual ~Pace() = default;
  // Before each look at the link; `frame` is what has arrived so far.
  // A wait on the link also ends for the items of `also` (the keys).
  virtual void Wait(Link& link, std::string_view frame, std::span<WaitItem> also) = 0;
  // The most bytes one look takes.
  virtual size_t BytesPerLook() const = 0;
  // After a look that took `taken` bytes: the end, or nothing to go on.
  virtual std::optional<ReceiveEnd> After(Link& link, size_t taken, std::string_view frame) = 0;
};

// A master's reply in classic timing: a 10 ms pass, at most one byte a pass,
// and IdleLimit empty passes in a row end the reply.
class PolledReplyPace : public Pace {
 public:
  explicit PolledReplyPace(Clock& clock) : clock_(clock) {}
  void Wait(Link&, std::string_view, std::span<WaitItem>) override;
  size_t BytesPerLook() const override { return 1; }
  std::optional<ReceiveEnd> After(Link& link, size_t taken, std::string_view frame) override;

 private:
  Clock& clock_;
  int idle_ = 0;
};

// A slave's request in classic timing: 10 ms passes without a time limit
// until the first byte, then every byte that is there at each pass; two
// empty passes in a row end the request. One quiet pass is not enough: a
// sender that pauses 10 ms after each byte (this program's own client does)
// leaves a pass empty now and then as the two clocks drift apart.
class PolledRequestPace : public Pace {
 public:
  explicit PolledRequestPace(Clock& clock) : clock_(clock) {}
  void Wait(Link& link, std::string_view frame, std::span<WaitItem>) override;
  size_t BytesPerLook() const override { return SIZE_MAX; }
  std::optional<ReceiveEnd> After(Link& link, size_t taken, std::string_view frame) override;

 private:
  Clock& clock_;
  int quiet_ = 0;
};

// How much later than the line's own silence a host may hand received bytes
// over: a USB adapter passes them on in packets (every 16 ms by default on
// common ones), a busy or virtual machine when the reader is scheduled (gaps
// of 4 to 9 ms inside a steady stream on a loaded virtual machine here).
constexpr int64_t kDeliveryAllowanceUs = 20'000;

// Fast timing and TCP: waits on the receiver. `firstByteUs` bounds the wait
// for the first byte (kNoLimit: none); after a byte, a silence of `gapUs`
// ends the frame (kNoLimit: none, then `firstByteUs` bounds the whole frame).
// With `owedBy` (an RTU extent rule), a frame still owed bytes by that rule
// (RtuFrameOwed) ends only after kDeliveryAllowanceUs more: a reply held up
// on its way through the host is not cut, while a frame of unknown length, or
// a whole one of another length, still ends after `gapUs`. The keys are in
// the same wait, so Esc ends it at once.
class EventPace : public Pace {
 public:
  static constexpr int64_t kNoLimit = kNoGapUs;
  EventPace(Clock& clock, int64_t firstByteUs, int64_t gapUs, ExtentRule owedBy = nullptr);
  void Wait(Link& link, std::string_view frame, std::span<WaitItem> also) override;
  size_t BytesPerLook() const override { return SIZE_MAX; }
  std::optional<ReceiveEnd> After(Link& link, size_t taken, std::string_view frame) override;

 private:
  // When the wait ends by itself (kNoLimit: never).
  int64_t WakeAt(std::string_view frame) const;

  Clock& clock_;
  int64_t deadline_;  // absolute, or kNoLimit
  int64_t gapUs_;
  ExtentRule owedBy_;
  int64_t lastByte_ = 0;
};

// Collects one frame into `frame` (emptied first). `extent` (may be null) tells
// when a frame is whole; `cap` bounds its length. Each byte goes to the
// observer as it arrives; its Cancelled ends the loop (kEsc).
ReceiveEnd ReceiveFrame(Link& link, Pace& pace, ExtentRule extent, size_t cap,
                        std::string& frame, ExchangeObserver& observer);

// Fast RTU: waits until nothing has arrived for `quietUs` since
// `quietSinceUs` (the line was last known busy then), dropping what comes
// meanwhile (stale or stray bytes), at most `limitUs`. False when the
// observer says the user broke off.
bool WaitForQuietLine(Clock& clock, Link& link, int64_t quietUs, int64_t limitUs,
                      int64_t quietSinceUs, ExchangeObserver& observer);

// Drops every byte received so far.
void DropReceived(Link& link);

// The observer's cancel source as the items of a wait on a link: one item,
// or none.
class CancelItems {
 public:
  explicit CancelItems(ExchangeObserver& observer);
  std::span<WaitItem> Items() {
    return item_.what ? std::span<WaitItem>(&item_, 1) : std::span<WaitItem>();
  }

 private:
  WaitItem item_;
};

}  // namespace quorvant
