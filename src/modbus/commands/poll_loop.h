// The loop every poll runs, whatever it reads: polls on a fixed schedule, the
// count, the keys, Esc and the stop between polls, the window's new size, the
// broker served while it waits, and the summary. What one poll reads and how
// its results are kept belongs to its source; where they go, to its sinks.
#pragma once

#include <cstdint>
#include <string>

#include "modbus/commands/poll_sinks.h"
#include "shell/dispatcher.h"

namespace quorvant {

// The period of every poll ("every MS"): its default and its range.
constexpr int kDefaultPollEveryMs = 1000;
constexpr int kMinPollEveryMs = 10;
constexpr int kMaxPollEveryMs = 86'400'000;  // a day

// What the requests of one poll got.
struct PollRead {
  PollReply reply;       // the poll's verdict, as the sinks and the counts take it
  bool escaped = false;  // Esc broke the requests off: the poll is not counted
};

// One kind of poll: a range of cells, the points of a map.
class PollSource {
 public:
  virtual ~PollSource() = default;
  // Sends the requests of one poll; nothing is kept yet.
  virtual PollRead Read() = 0;
  // A poll that was not broken off: its values kept and the poll counted.
  // Returns its line (one a poll on a pipe).
  virtual std::string Keep(const LocalTime& start, const PollReply& reply) = 0;
  virtual const PollStats& Stats() const = 0;
  // Slots of the schedule that passed while a poll ran.
  virtual void Skip(int64_t slots) = 0;
};

// Polls on a fixed schedule: poll k starts k x the period after the first, so
// lateness does not add up. The slot after `slot`, as seen at `nowUs`; a poll
// that overran skips the slots it missed (`missed` of them).
struct PollSlot {
  int64_t slot = 0;
  int64_t missed = 0;
};
PollSlot NextPollSlot(int64_t firstUs, int64_t periodUs, int64_t slot, int64_t nowUs);

// Polls `source` every `everyMs` until `times` polls (0: until Esc), telling
// `sinks` (the display first) of each, with the echo off; then the summary
// line. Success when a poll was answered and no sink failed.
CommandResult RunPoll(Context& ctx, PollSource& source, PollSinks& sinks, int everyMs,
                      int64_t times);

}  // namespace quorvant
