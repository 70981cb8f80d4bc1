// The outputs of the poll, behind one interface: the screen redrawn in place
// on a terminal, one line a poll elsewhere, a csv file, and the broker (its
// values published, its write requests taken between polls). The poll loop
// tells every sink the same events; a new output is one more sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modbus/commands/poll_screen.h"
#include "mqtt/discovery.h"
#include "mqtt/poll_publisher.h"
#include "outputs/reading.h"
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
  // An opened sink when another then refused the poll: what Open took is
  // given back.
  virtual void Abandon() {}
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
  // Each look of the wait between two polls (a key, the clock's next second,
  // a message the broker sent): a highlight's time runs out, the broker's
  // requests are taken.
  virtual void Waiting() {}
  // During that wait, the window took a new size, at least 80x25 (the
  // context's width and height are the new ones, the window the one the
  // run mode leaves): the screen is drawn anew.
  virtual void Resized() {}
  // After the last poll, before the summary line: a failure is said here.
  virtual void Finish() {}
  // True when the sink failed, which fails the command.
  virtual bool Failed() const { return false; }
  // True for a sink that draws on the screen: while the window is smaller
  // than the program's minimum it hears of nothing but Open, Abandon and
  // Finish (the polls go on for the others); Resized tells it the window
  // has its size again, Start having been left out when it had not.
  virtual bool Draws() const { return false; }
};

// The terminal screen: `state` drawn with `title` (asked at each draw) in
// the window the run mode leaves; keys change the number format and the
// selected value.
std::unique_ptr<PollSink> MakeScreenSink(Context& ctx, PollState& state,
                                         std::function<std::string()> title, int64_t times);
// One line a poll, for a console that is not a terminal.
std::unique_ptr<PollSink> MakeLineSink(Context& ctx);
// The csv file at `path`: its header, then one line a poll, each appended
// and closed at once so that every poll is on disk when the next one starts.
std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, const PollRange& range, std::string path);
// The same under a header line of the caller's (a map poll names its points).
std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, std::string header, std::string path);

using PollSinks = std::vector<std::unique_ptr<PollSink>>;

// The values of one poll as the broker gets them.
using ValuesOfPoll = std::function<std::vector<PolledValue>(const PolledEvent&)>;
// A write request from the broker for point NAME with its payload: the
// reason it was refused (nothing written), or empty when it was written,
// read back and `value` set to the value read.
using WritePoint = std::function<std::string(const std::string& name, const std::string& payload,
                                             std::string& value)>;
// Why a write request would be refused before any exchange, or empty.
using CheckWrite = std::function<std::string(const std::string& name, const std::string& payload)>;
// The broker: each poll's values under PREFIX/conN, one message a value or
// one JSON message; opening it connects the session with the settings when
// it is off, and with [mqtt] discovery sends the config of the `discovery`
// points first (mqtt/discovery.h), the model as the device identifies
// itself. With `words.set` and a `write`, the requests on NAME/set are taken
// between polls (mqtt/write_requests.h: the newest of a point, within
// the writes a second; `check` refuses at once what needs no exchange), the
// value read back published and a refusal sent to NAME/error.
std::unique_ptr<PollSink> MakeMqttSink(Context& ctx, int connection, const MqttPollWords& words,
                                       ValuesOfPoll values, WritePoint write = {},
                                       CheckWrite check = {},
                                       std::vector<DiscoveryPoint> discovery = {});
// The values of a range poll: "hreg/100" and so on, in decimal.
ValuesOfPoll RangeValues(const PollRange& range);

// One poll as the outputs take it (outputs/reading.h).
using ReadingOfPoll = std::function<DeviceReading(const PolledEvent&)>;
// A request's result as the outputs count it; `badChecksum` when the reply
// came with a checksum that did not match.
RequestOutcome OutcomeOf(const PollReply& reply, bool badChecksum = false);
// A range poll over connection `connection`: its one request, `roundTripUs`
// of the exchange, the values as RangeValues names them.
DeviceReading RangeReading(const PollRange& range, int connection, const PolledEvent& poll,
                           int64_t roundTripUs, bool badChecksum);
// The tags of a connection's readings: connection=conN, unit=UID.
std::vector<std::pair<std::string, std::string>> ConnectionTags(const Context& ctx, int connection);
// The scrape endpoint of [prometheus] listen, open for the life of the poll
// and served from its waits; each poll's reading goes into its metrics, with
// the broker's counters while the session is on.
std::unique_ptr<PollSink> MakePrometheusSink(Context& ctx, ReadingOfPoll reading);
// The points of each poll written to InfluxDB ([influx] of the settings),
// from a thread of its own; what befalls the writes is said between polls.
std::unique_ptr<PollSink> MakeInfluxSink(Context& ctx, ReadingOfPoll reading);
// Each poll as one JSON line (outputs/json_lines.h): on the console in place
// of the screen or the lines when `path` is empty, else appended to the file
// at `path` (each poll on disk before the next starts).
std::unique_ptr<PollSink> MakeJsonLinesSink(Context& ctx, ReadingOfPoll reading, std::string path);

}  // namespace quorvant
