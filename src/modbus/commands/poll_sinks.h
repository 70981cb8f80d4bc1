// The outputs of the poll, behind one interface: the screen redrawn in place
// on a terminal, one line a poll elsewhere, and a csv file. The poll loop
// tells every sink the same events; a new output is one more sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modbus/commands/poll_screen.h"
#include "shell/context.h"

namespace quorvant {

// One counted poll: when it started, what it got and its line (PollLine).
struct PolledEvent {
  const LocalTime& start;
  const PollReply& reply;
  const std::string& line;
};

class PollSink {
 public:
  virtual ~PollSink() = default;
  // Before anything is shown; false when the sink cannot take the poll (its
  // message said), which then does not start.
  virtual bool Open() { return true; }
  // Once every sink is open, before the first poll.
  virtual void Start() {}
  // Around the exchange of each poll; `escaped`: Esc broke it off, and the
  // poll is not counted.
  virtual void BeforeExchange() {}
  virtual void AfterExchange(const PollReply&, bool /*escaped*/) {}
  // A counted poll, after the state has recorded it; false when the sink
  // failed, which ends the polling.
  virtual bool Polled(const PolledEvent& poll) = 0;
  // A key other than Esc during the wait between two polls.
  virtual void Key(int /*key*/, int /*scanCode*/) {}
  // After the last poll, before the summary line: a failure is said here.
  virtual void Finish() {}
  // True when the sink failed, which fails the command.
  virtual bool Failed() const { return false; }
};

// The terminal screen: `state` drawn with `title` in the window the run mode
// leaves; keys change the number format and the selected value.
std::unique_ptr<PollSink> MakeScreenSink(Context& ctx, PollState& state, std::string title,
                                         int64_t times);
// One line a poll, for a console that is not a terminal.
std::unique_ptr<PollSink> MakeLineSink(Context& ctx);
// The csv file at `path`: its header, then one line a poll, each appended
// and closed at once so that every poll is on disk when the next one starts.
std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, const PollRange& range, std::string path);

}  // namespace quorvant
