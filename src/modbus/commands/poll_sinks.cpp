// The screen, the line and the csv file of the poll.
#include "modbus/commands/poll_sinks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "modbus/commands/diagnostics.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/outcome_text.h"
#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/mqtt_text.h"
#include "outputs/influx_line.h"
#include "outputs/influx_writer.h"
#include "outputs/json_lines.h"
#include "outputs/prometheus_endpoint.h"
#include "mqtt/write_requests.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The screen in the window the run mode leaves (the full-screen layout keeps
// the top and bottom rows). On a terminal whatever the exchange says lands
// in the first message row, cleared before each poll; the second one tells
// what the last poll got until the next one has got something.
class ScreenSink : public PollSink {
 public:
  // Measure runs here so that the sizes are right for the window before Start first draws with
  // them.
  ScreenSink(Context& ctx, PollState& state, std::function<std::string()> title, int64_t times)
      : ctx_(ctx), state_(state), title_(std::move(title)), times_(times) {
    Measure();
  }

  // The colours come first because the cleared window takes the current background. drawn_ is
  // still false, so this Draw writes the whole screen apart from the message rows.
  void Start() override {
    Colours(Style::kNormal);
    ctx_.console.ClearWindow();
    Draw();
  }

  void Waiting() override {
    // A highlight that has had its second goes out.
    state_.nowMs = ctx_.clock.MonotonicMs();
    // Called again and again between polls, this costs little output: Draw renders afresh but
    // writes only rows that differ, here mostly those whose highlight ran out.
    Draw();
  }

  // The layout for the new window size.
  void Resized() override {
    Console& con = ctx_.console;
    Measure();
    con.Window(1, top_, width_, bottom_);
    Colours(Style::kNormal);
    con.ClearWindow();
    // The window was just cleared, so the remembered rows no longer match the screen. Without this
    // reset Draw would skip rows that look unchanged and leave them blank.
    shown_.clear();
    drawn_ = false;
    Draw();
  }

  void BeforeExchange() override {
    // MessageTop counts rows inside the window from 1, while Window wants rows of the screen. With
    // top_ = 2 a message row 21 of the window is row 22 of the screen, hence top_ + 21 - 1.
    const int messages = top_ + MessageTop(height_) - 1;
    // Narrowing the window keeps whatever the exchange prints inside the message rows and off the
    // table. AfterExchange must follow to widen it again.
    ctx_.console.Window(1, messages, width_, messages + kMessageRows - 1);
    ctx_.console.ClearToEol();
  }

  void AfterExchange(const PollReply& reply, bool escaped) override {
    Console& con = ctx_.console;
    // After an escape the second message row keeps what the previous poll got. Otherwise the row
    // is cleared first, so a poll with values wipes an older failure text.
    if (!escaped) {
      con.GotoXY(1, kMessageRows);
      con.ClearToEol();
      if (reply.kind != PollReply::kValues) con.Write(FailureText(reply, ctx_.catalog));
    }
    // Done after an escape too, since Draw counts its rows from the top of the full poll window.
    con.Window(1, top_, width_, bottom_);
  }

  // The event itself is not used: the screen is drawn from state_, which must already hold the new
  // reply when this is called.
  bool Polled(const PolledEvent&) override {
    Draw();
    return true;
  }

  void Key(int key, int scanCode) override {
    if (key == 'f' || key == 'F') {
      state_.format = NextFormat(state_.format);
    } else if (key == 0) {
      // The layout is worked out afresh from the same sizes the drawing uses, so the arrows and
      // page keys move by what is visible. With 15 rows to a column, Right takes value 3 to value
      // 18.
      state_.selected = MoveSelection(state_.selected, scanCode,
                                      ScreenTable(state_, width_, height_), state_.Range().count);
    } else {
      // Other keys change nothing, so they cause no drawing.
      return;
    }
    Draw();
  }

  bool Draws() const override { return true; }

  // The screen is left as the console loop expects it: the working window,
  // its colours, nothing of the poll but the summary.
  void Finish() override {
    Colours(Style::kNormal);
    ctx_.console.ClearWindow();
    if (ctx_.varmonOn) ctx_.console.GotoXY(1, 2);  // row 1 is the monitor's
  }

 private:
  // The window the screen fills: the working window of the full-screen
  // layout, else the whole screen.
  void Measure() {
    width_ = ctx_.screenWidth;
    top_ = ctx_.runMode == kFullScreen ? 2 : 1;
    // On a screen of 25 rows the full-screen layout gives rows 2 to 24 and a height of 23; other
    // modes give rows 1 to 25.
    bottom_ = ctx_.runMode == kFullScreen ? ctx_.screenHeight - 1 : ctx_.screenHeight;
    height_ = bottom_ - top_ + 1;
  }

  // Both colours are set for each style, so a span never inherits half of the style before it.
  // With a text colour of 14, a changed value is shown in 15 instead of 14.
  void Colours(Style style) {
    Console& con = ctx_.console;
    const int fg = ctx_.settings.foregroundColor, bg = ctx_.settings.backgroundColor;
    // A highlight in the text colour itself would not show.
    auto distinct = [&](int colour) { return colour == fg ? 15 : colour; };
    switch (style) {
      case Style::kNormal:
        con.TextColor(fg);
        con.TextBackground(bg);
        break;
      case Style::kChanged:
        con.TextColor(distinct(14));
        con.TextBackground(bg);
        break;
      case Style::kKey:
        con.TextColor(distinct(11));
        con.TextBackground(bg);
        break;
      case Style::kSelected:
        con.TextColor(bg);
        con.TextBackground(fg);
        break;
      case Style::kSelectedChanged:
        // The chosen value inverted on the highlight colour.
        con.TextColor(bg == 6 ? 0 : bg);
        // The text takes the background colour, so a background of 6 on a highlight of 6 would be
        // unreadable. That case switches to 0 on 7.
        con.TextBackground(bg == 6 ? 7 : 6);
        break;
    }
  }

  // Writes the rows that differ from those on the screen.
  void Draw() {
    Console& con = ctx_.console;
    std::vector<ScreenRow> rows =
        RenderPollScreen(state_, title_(), times_, ctx_.catalog, width_, height_);
    const int messages = MessageTop(height_);
    // The number of rows can differ from the last drawing. Rows added here are empty, and so count
    // as different as soon as there is something to show in them.
    shown_.resize(rows.size());
    // A first drawing counts as writing even if no row did, so the cursor is parked below.
    bool wrote = !drawn_;
    for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
      // The exchange writes these rows directly and shown_ knows nothing of it, so drawing them
      // here would wipe the messages.
      if (row >= messages && row < messages + kMessageRows) continue;
      ScreenRow& now = rows[static_cast<size_t>(row - 1)];
      ScreenRow& before = shown_[static_cast<size_t>(row - 1)];
      if (drawn_ && now == before) continue;
      wrote = true;
      con.GotoXY(1, row);
      for (const Span& span : now) {
        Colours(span.style);
        con.Write(span.text);
      }
      // Back to normal before clearing, or a highlight in the last span would run on to the right
      // edge. The clearing itself removes the tail of a longer old row.
      Colours(Style::kNormal);
      con.ClearToEol();
      // Moving is fine because rows is local and this row is not read again in this call.
      before = std::move(now);
    }
    drawn_ = true;
    // Parks the cursor at the first message row, away from the table. If nothing was written it
    // has not moved, so it is left alone.
    if (wrote) con.GotoXY(1, messages);
  }

  Context& ctx_;
  PollState& state_;
  // Called at each drawing and not kept as text, so the header can follow what changes while the
  // poll runs.
  std::function<std::string()> title_;
  int64_t times_;
  int width_ = 80, top_ = 1, bottom_ = 25, height_ = 25;
  // The rows as last written to the window; the entries of the message rows stay empty.
  std::vector<ScreenRow> shown_;
  // False makes the next Draw write its rows without comparing them, as after the window was
  // cleared.
  bool drawn_ = false;
};

// Prints the finished line of the poll as it is; failures need no special case, since the line
// already tells them.
class LineSink : public PollSink {
 public:
  explicit LineSink(Context& ctx) : ctx_(ctx) {}
  bool Polled(const PolledEvent& poll) override {
    ctx_.console.WriteLine(poll.line);
    return true;
  }

 private:
  Context& ctx_;
};

class CsvSink : public PollSink {
 public:
  CsvSink(Context& ctx, std::string header, std::string path)
      : ctx_(ctx), header_(std::move(header)), path_(std::move(path)) {}

  bool Open() override {
    // The header goes through the same Append as the rows, so a path that cannot be written is
    // found before the first poll.
    if (Append(header_)) return true;
    Say(ctx_, kPol24, path_ + "!");
    return false;
  }

  bool Polled(const PolledEvent& poll) override {
    // Only remembered here; Finish says it once the poll is over. The flag tells of the latest
    // row, not of earlier ones.
    failed_ = !Append(poll.line);
    return !failed_;
  }

  void Finish() override {
    if (failed_) Say(ctx_, kPol24, path_ + "!");
  }

  bool Failed() const override { return failed_; }

 private:
  // Opened and closed each time, so every poll is on disk when the next one
  // starts.
  bool Append(const std::string& line) {
    return AppendToFile(path_, line + std::string(kFileLineEnd)).ok();
  }

  Context& ctx_;
  std::string header_;
  std::string path_;
  bool failed_ = false;
};

}  // namespace

namespace {

// Sends the values of each poll to the broker and, where the poll takes writes, carries out
// requests that arrive during the waits. Open creates publisher_ and requests_, which the other
// calls use without asking, so they may follow only an Open that returned true.
class MqttSink : public PollSink {
 public:
  MqttSink(Context& ctx, int connection, const MqttPollWords& words, ValuesOfPoll values,
           WritePoint write, CheckWrite check, std::vector<DiscoveryPoint> discovery)
      : ctx_(ctx), connection_(connection), words_(words), values_(std::move(values)),
        write_(std::move(write)), check_(std::move(check)), discovery_(std::move(discovery)) {}

  bool Open() override {
    publisher_ = StartPollPublisher(ctx_, connection_, words_);
    requests_.emplace(ctx_.mqtt.settings.maxWritesPerS, words_.periodMs, ctx_.clock.MonotonicMs());
    if (!publisher_) return false;
    // payload = line: the value as a line of its device, as the database
    // output writes it.
    publisher_->SetLineOf([device = "con" + std::to_string(connection_),
                           tags = ConnectionTags(ctx_, connection_)](const PolledValue& v,
                                                                     const LocalTime& at) {
      // The line is built from the text already formatted for the value, with the device name and
      // tags captured by value, since this function is kept by the publisher after Open returns.
      DeviceReading r;
      r.device = device;
      r.tags = tags;
      r.at = at;
      PointReading& p = r.points.emplace_back();
      p.name = v.name;
      p.text = v.text;
      const long double n = ReadReal(v.text, NAN);
      // A text that is not a number leaves p.number unset, and the text alone goes into the line.
      if (!std::isnan(n)) p.number = static_cast<double>(n);
      return InfluxLine(r);
    });
    // Announced from Open, so the descriptions are handed over before any value is.
    if (ctx_.mqtt.settings.discovery && !discovery_.empty()) Announce();
    return true;
  }

  bool Polled(const PolledEvent& poll) override {
    publisher_->Publish(poll.start, values_(poll), ctx_.clock.MonotonicMs());
    // Drops of a full spool are said as they grow, once a poll at most.
    if (const int64_t lost = ctx_.mqtt.SpoolDropped(); lost > spoolDropsSaid_) {
      // Only the growth is told: if the count goes from 0 to 5 and then to 7, the first poll says
      // 5 and the next says 2.
      Say(ctx_, kOpt13, std::to_string(lost - spoolDropsSaid_) + ".");
      spoolDropsSaid_ = lost;
    }
    // A poll starts a new period of the write budget. Requests given up at that point come back
    // with a reason, so their senders hear of it on the error topic.
    for (const WriteRequests::Refusal& r : requests_->NewPeriod(ctx_.clock.MonotonicMs()))
      publisher_->PublishError(r.name, r.reason);
    return true;  // a broker that is away keeps the values in its queue
  }

  void Waiting() override {
    // Without write permission or a write function there is nothing to receive, so the queues are
    // not touched.
    if (!words_.set || !write_) return;
    // A refused subscription is said once: on a pipe at once, on the screen
    // (whose header shows it meanwhile) after the poll.
    if (auto refused = ctx_.mqtt.TakeRefusal()) {
      // On a terminal the text would land in the middle of the drawn screen, so it waits in
      // refusal_ for Finish.
      if (ctx_.console.IsTerminal())
        refusal_ = *refused;
      else
        SayRefusedSubscription(ctx_, *refused);
    }
    while (auto m = ctx_.mqtt.TakeReceived()) {
      // The name of the point is taken from the topic, relative to the publisher's base; a topic
      // that gives no name is passed over silently.
      auto name = SetTopicName(m->topic, publisher_->Base());
      // An empty retained message only clears one the broker kept.
      if (!name || (m->retain && m->payload.empty())) continue;
      // A request the broker kept would be taken again by every later poll:
      // only those sent while the poll runs are.
      std::string refusal = m->retain ? "retained write requests are not taken"
                            : check_    ? check_(*name, m->payload)
                                        : std::string();
      // The tests run in order: retained, then check_, then the budget in Take. A request refused
      // by an earlier one never reaches Take, so it uses up nothing there.
      if (refusal.empty()) {
        auto refused = requests_->Take(*name, m->payload, ctx_.clock.MonotonicMs());
        if (refused) refusal = refused->reason;
      }
      if (!refusal.empty()) publisher_->PublishError(*name, refusal);
    }
    // Those whose turn it is, within the budget; the rest wait for theirs.
    while (auto r = requests_->Next(ctx_.clock.MonotonicMs())) {
      std::string value;
      // An empty answer means the write was done, and value then holds what to publish. It goes
      // out at once instead of with the next poll.
      const std::string refusal = write_(r->name, r->payload, value);
      if (refusal.empty())
        publisher_->PublishValue(ctx_.clock.Now(), r->name, value);
      else
        publisher_->PublishError(r->name, refusal);
    }
  }

  // Only a poll that takes writes has subscribed.
  void Abandon() override {
    if (words_.set) StopPollPublisher(ctx_, *publisher_);
  }

  void Finish() override {
    // The subscription refusal held back during the poll is said here, before the publisher is
    // stopped.
    if (refusal_) SayRefusedSubscription(ctx_, *refusal_);
    StopPollPublisher(ctx_, *publisher_);
  }

 private:
  // The config of each point, retained, ahead of the first values; the
  // device named by what it says of itself where it answers that.
  void Announce() {
    const DeviceIdObjects id = ReadDeviceIdentity(ctx_, connection_);
    // An object the device did not give becomes an empty string, so a device that does not
    // identify itself is still announced, by its base topic alone.
    auto object = [&id](uint8_t code) {
      auto it = id.find(code);
      return it == id.end() ? std::string()
                            : IdentificationText({reinterpret_cast<const char*>(it->second.data()),
                                                  it->second.size()});
    };
    const std::string& base = publisher_->Base();
    DiscoveryDevice device{.node = DiscoveryId(base), .name = base,
                           .manufacturer = object(kVendorObject),
                           .model = object(kModelObject), .swVersion = object(kRevisionObject)};
    // The model name is an optional object, so the product code stands in when it is missing.
    if (device.model.empty()) device.model = object(kProductCodeObject);
    const MqttPayload payload = ctx_.mqtt.settings.payload;
    // The form must match how the values are really published. words_.json is asked first and so
    // wins over the payload setting; commands are offered only where Waiting would also carry them
    // out.
    const DiscoveryTopics topics{
        .base = base, .availability = base + "/availability",
        .status = TopicUnder(ctx_.mqtt.Prefix(), "status"),
        .form = words_.json                         ? DiscoveryForm::kPollJson
                : payload == MqttPayload::kJson     ? DiscoveryForm::kJson
                : payload == MqttPayload::kLine     ? DiscoveryForm::kLine
                                                    : DiscoveryForm::kText,
        .commands = words_.set && write_};
    for (MqttMessage& m : DiscoveryMessages(device, discovery_, topics, ctx_.mqtt.settings.qos))
      ctx_.mqtt.Publish(std::move(m));
  }

  // Objects of the device identification.
  static constexpr uint8_t kVendorObject = 0, kProductCodeObject = 1, kRevisionObject = 2,
                           kModelObject = 5;

  Context& ctx_;
  int connection_;
  MqttPollWords words_;
  ValuesOfPoll values_;
  WritePoint write_;
  CheckWrite check_;
  std::vector<DiscoveryPoint> discovery_;
  std::optional<PollPublisher> publisher_;
  // How many dropped messages the user has already been told of; Polled reports only what exceeds
  // it.
  int64_t spoolDropsSaid_ = 0;
  // Optional because its budget starts from the clock at Open, not from the construction of the
  // sink.
  std::optional<WriteRequests> requests_;
  std::optional<std::string> refusal_;  // to be said after the poll
};

}  // namespace

std::unique_ptr<PollSink> MakeMqttSink(Context& ctx, int connection, const MqttPollWords& words,
                                       ValuesOfPoll values, WritePoint write, CheckWrite check,
                                       std::vector<DiscoveryPoint> discovery) {
  return std::make_unique<MqttSink>(ctx, connection, words, std::move(values), std::move(write),
                                    std::move(check), std::move(discovery));
}

ValuesOfPoll RangeValues(const PollRange& range) {
  // The range is captured by value, so the returned function may outlive the argument.
  return [range](const PolledEvent& poll) {
    const PollReply& reply = poll.reply;
    std::vector<PolledValue> values(static_cast<size_t>(range.count));
    const std::string failure = BrokerFailureText(reply);
    // A failed poll still yields range.count entries, each with the failure text, so readers see
    // that every point failed. The names come from AddressOf and not from i: values of two
    // registers from 100 on are 100, 102 and so forth.
    for (int i = 0; i < range.count; ++i) {
      PolledValue& v = values[static_cast<size_t>(i)];
      v.name = std::string(kRegisterTypeWords[range.type]) + "/" +
               std::to_string(range.AddressOf(i));
      v.failed = reply.kind != PollReply::kValues;
      v.text = v.failed ? failure : ValueText(range, reply.values, i, NumberFormat::kDecimal);
    }
    return values;
  };
}

// Only a reply that is neither values, silence nor an exception looks at badChecksum, which then
// separates a wrong checksum from other malformed replies.
RequestOutcome OutcomeOf(const PollReply& reply, bool badChecksum) {
  switch (reply.kind) {
    case PollReply::kValues: return {RequestResult::kOk};
    case PollReply::kNothing: return {RequestResult::kNoAnswer};
    case PollReply::kException: return {RequestResult::kException, reply.exceptionCode};
    default: return {badChecksum ? RequestResult::kChecksum : RequestResult::kMalformed};
  }
}

DeviceReading RangeReading(const PollRange& range, int connection, const PolledEvent& poll,
                           int64_t roundTripUs, bool badChecksum) {
  DeviceReading r;
  r.device = "con" + std::to_string(connection);
  r.at = poll.start;
  r.tags = {{"connection", r.device}};
  r.requests.push_back(OutcomeOf(poll.reply, badChecksum));
  // Without an answer the time is only how long the poll waited, not a response time, so it stays
  // unset. An exception is an answer and keeps its time.
  if (poll.reply.kind != PollReply::kNothing) r.responseUs = roundTripUs;
  for (const PolledValue& v : RangeValues(range)(poll)) {
    PointReading p;
    p.name = v.name;
    // A point carries either a failure or a text, never both; the number is added only if the text
    // reads as one.
    if (v.failed) {
      p.failure = v.text;
    } else {
      p.text = v.text;
      const long double n = ReadReal(v.text, NAN);
      if (!std::isnan(n)) p.number = static_cast<double>(n);
    }
    r.points.push_back(std::move(p));
  }
  return r;
}

namespace {

// The endpoint lives from Open to Finish (or Abandon), served from the waits
// of the poll meanwhile.
class PrometheusSink : public PollSink {
 public:
  PrometheusSink(Context& ctx, ReadingOfPoll reading) : ctx_(ctx), reading_(std::move(reading)) {}
  // Covers a sink destroyed without Finish or Abandon: the served list would otherwise keep a
  // pointer to a deleted endpoint.
  ~PrometheusSink() override { Close(); }

  bool Open() override {
    const std::string& setting = ctx_.settings.outputs.prometheusListen;
    auto at = ParseListenAddress(setting);
    if (!at) {
      Say(ctx_, kOpt01, setting + "!");
      return false;
    }
    const std::string where = at->host + ":" + std::to_string(at->port);
    NetError error = NetError::kNone;
    std::unique_ptr<Listener> listener = ctx_.modbus.net.Listen(at->host, at->port, {}, error);
    if (!listener) {
      // These two errors have a message of their own; the rest are told as a general failure to
      // listen.
      if (error == NetError::kAddressInUse || error == NetError::kAddressUnavailable)
        SayNetError(ctx_, error, where);
      else
        Say(ctx_, kTcp14, where);
      return false;
    }
    MqttSession& mqtt = ctx_.mqtt;
    OutputParts& parts = ctx_.outputs;
    // The counters are gathered when the endpoint calls this, not now, so an output opened later
    // in the same poll shows up as well. It captures the two parts by reference and must not
    // outlive the context.
    endpoint_ = std::make_unique<PrometheusEndpoint>(std::move(listener), ctx_.clock, [&mqtt,
                                                                                      &parts] {
      std::vector<OutputCounters> outputs;
      if (mqtt.Active()) outputs.push_back({"mqtt", mqtt.Queued(), mqtt.Spooled(), mqtt.Dropped()});
      for (const auto& [output, counters] : parts.counting) outputs.push_back(counters());
      return outputs;
    });
    // The list holds a plain pointer and owns nothing; Close takes it out again.
    ctx_.modbus.served.push_back(endpoint_.get());
    Say(ctx_, kOpt02, "http://" + where + "/metrics");
    return true;
  }

  bool Polled(const PolledEvent& poll) override {
    endpoint_->Take(reading_(poll));
    return true;
  }

  void Abandon() override { Close(); }
  void Finish() override { Close(); }

 private:
  void Close() {
    // Makes a second call harmless, as when the destructor runs after Finish, and covers an Open
    // that failed.
    if (!endpoint_) return;
    auto& served = ctx_.modbus.served;
    // Taken off the list before the endpoint is deleted, so the list never points to a dead one.
    served.erase(std::remove(served.begin(), served.end(), endpoint_.get()), served.end());
    endpoint_.reset();
  }

  Context& ctx_;
  ReadingOfPoll reading_;
  std::unique_ptr<PrometheusEndpoint> endpoint_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ConnectionTags(const Context& ctx,
                                                                int connection) {
  // The connection must be a valid index into the table. Only the low byte of uid goes into the
  // tag: 0x0105 gives "5".
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  return {{"connection", "con" + std::to_string(connection)},
          {"unit", std::to_string(ctx.modbus.tables.protocols[con.protocol].uid & 0xFF)}};
}

namespace {

// The first line of a file, or nothing when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
  auto read = ReadFilePrefix(path, 4096);
  // A file that did not fit in the 4096 bytes gives nothing, so a cut-off line is not taken for
  // the whole one.
  if (!read || !read->complete) return std::nullopt;
  // Without a line feed find gives npos and the whole content is the line. A carriage return left
  // by a Windows line end is dropped next, or it would become part of the password.
  std::string line = read->bytes.substr(0, read->bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Hands each reading to a writer that batches, sends and, where set, spools it. What the writer
// has to tell is fetched with SayNews, during the waits as well as after polls.
class InfluxSink : public PollSink {
 public:
  // What waits at the end is given this long to be written.
  static constexpr int kCloseMs = 5000;

  InfluxSink(Context& ctx, ReadingOfPoll reading) : ctx_(ctx), reading_(std::move(reading)) {}

  bool Open() override {
    const auto& s = ctx_.settings.outputs.influx;
    auto url = InfluxWriteUrl(s.url, s.database);
    if (!url) {
      Say(ctx_, kOpt03, s.url + ", database = " + s.database + "!");
      return false;
    }
    // The general timeout is raised to at least 5000 ms here: 1000 becomes 5000, while 8000 stays.
    InfluxTarget target{.writeUrl = *url, .username = s.username, .password = {},
                        .batch = s.batch, .flushMs = s.flushMs,
                        .timeoutMs = ctx_.settings.timeoutMs < 5000 ? 5000 : ctx_.settings.timeoutMs};
    if (!s.passwordFile.empty()) {
      // A path from the root is used as it stands; any other is looked for in the settings
      // directory of the program.
      const std::string path = s.passwordFile.front() == '/'
                                   ? s.passwordFile
                                   : ctx_.programDirectory + "settings/" + s.passwordFile;
      auto password = FirstLine(path);
      if (!password) {
        Say(ctx_, kOpt04, path + "!");
        return false;
      }
      target.password = std::move(*password);
    }
    where_ = s.url;
    std::unique_ptr<RecordLog> spool;
    if (s.spoolMb > 0) {
      const std::string path = FilePathFor(ctx_, "influx", ".spool");
      int error = 0;
      // The size is given in MiB: 8 becomes 8388608 bytes. The cast comes before the shift so that
      // a large setting is not shifted as an int.
      spool = RecordLog::Open(path, static_cast<size_t>(s.spoolMb) << 20, error);
      if (!spool) {
        Say(ctx_, kOpt10, path + ": " + ErrorText(error) + "!");
        return false;
      }
    }
    writer_ = std::make_unique<InfluxWriter>(ctx_.outputs.http, std::move(target), std::move(spool));
    // The entry is keyed by this sink and holds a plain pointer to the writer, so it must be
    // erased before writer_ is reset. The Prometheus endpoint reads its counters through it.
    ctx_.outputs.counting[this] = [writer = writer_.get()] { return writer->Counters(); };
    // A spool can already hold lines from an earlier run; the user is told how many before the
    // first poll.
    if (const int64_t left = writer_->Counters().spooled; left > 0)
      Say(ctx_, kOpt12, std::to_string(left) + ".");
    return true;
  }

  bool Polled(const PolledEvent& poll) override {
    writer_->Take(reading_(poll));
    SayNews();
    return true;
  }
  // The body runs before the members are destroyed, so the entry is gone before its writer.
  // Erasing a missing key does nothing, which covers a failed Open.
  ~InfluxSink() override { ctx_.outputs.counting.erase(this); }

  void Waiting() override { SayNews(); }
  // Drops the writer without the closing wait of Finish.
  void Abandon() override {
    ctx_.outputs.counting.erase(this);
    writer_.reset();
  }

  void Finish() override {
    // Close waits up to kCloseMs and returns what could not be written. News is fetched after it,
    // so failures during the closing are told too, and the counters are read while the writer
    // still exists.
    const size_t left = writer_->Close(kCloseMs).size();
    SayNews();
    if (left > 0) Say(ctx_, kOpt08, std::to_string(left) + ".");
    if (const int64_t kept = writer_->Counters().spooled; kept > 0)
      Say(ctx_, kOpt11, std::to_string(kept) + ".");
    ctx_.outputs.counting.erase(this);
    writer_.reset();
  }

 private:
  void SayNews() {
    for (const InfluxWriter::News& n : writer_->TakeNews()) {
      if (n.kind == InfluxWriter::News::kFailing) Say(ctx_, kOpt05, where_ + ": " + n.reason);
      if (n.kind == InfluxWriter::News::kBack) Say(ctx_, kOpt06, where_ + ".");
      if (n.kind == InfluxWriter::News::kRefused)
        Say(ctx_, kOpt07, std::to_string(n.lines) + " (" + n.reason + ")");
      if (n.kind == InfluxWriter::News::kSpoolFull) Say(ctx_, kOpt09, std::to_string(n.lines) + ".");
      if (n.kind == InfluxWriter::News::kSpoolFailed) Say(ctx_, kOpt10, n.reason + "!");
    }
  }

  Context& ctx_;
  ReadingOfPoll reading_;
  std::string where_;
  std::unique_ptr<InfluxWriter> writer_;
};

}  // namespace

std::unique_ptr<PollSink> MakeInfluxSink(Context& ctx, ReadingOfPoll reading) {
  return std::make_unique<InfluxSink>(ctx, std::move(reading));
}

namespace {

// Writes each reading as one line of JSON, to the console if the path is empty and otherwise to
// the end of the file.
class JsonLinesSink : public PollSink {
 public:
  JsonLinesSink(Context& ctx, ReadingOfPoll reading, std::string path)
      : ctx_(ctx), reading_(std::move(reading)), path_(std::move(path)) {}

  // A file that cannot be written stops the poll before it starts.
  bool Open() override {
    if (path_.empty() || AppendToFile(path_, "").ok()) return true;
    Say(ctx_, kPol24, path_ + "!");
    return false;
  }

  bool Polled(const PolledEvent& poll) override {
    const std::string line = JsonLine(reading_(poll));
    if (path_.empty()) {
      ctx_.console.WriteLine(line);
      return true;
    }
    // The line ends in a plain line feed, not in the kFileLineEnd the csv file uses.
    failed_ = !AppendToFile(path_, line + "\n").ok();
    return !failed_;
  }

  void Finish() override {
    // failed_ is set only when writing to a file, so output to the console never gets here with a
    // message.
    if (failed_) Say(ctx_, kPol24, path_ + "!");
  }
  bool Failed() const override { return failed_; }

 private:
  Context& ctx_;
  ReadingOfPoll reading_;
  std::string path_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<PollSink> MakeJsonLinesSink(Context& ctx, ReadingOfPoll reading, std::string path) {
  return std::make_unique<JsonLinesSink>(ctx, std::move(reading), std::move(path));
}

std::unique_ptr<PollSink> MakePrometheusSink(Context& ctx, ReadingOfPoll reading) {
  return std::make_unique<PrometheusSink>(ctx, std::move(reading));
}

std::unique_ptr<PollSink> MakeScreenSink(Context& ctx, PollState& state,
                                         std::function<std::string()> title,
                                         int64_t times) {
  return std::make_unique<ScreenSink>(ctx, state, std::move(title), times);
}

std::unique_ptr<PollSink> MakeLineSink(Context& ctx) { return std::make_unique<LineSink>(ctx); }

std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, const PollRange& range, std::string path) {
  // The header follows from the range; the overload below takes one made by the caller.
  return MakeCsvSink(ctx, CsvHeader(range), std::move(path));
}

std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, std::string header, std::string path) {
  return std::make_unique<CsvSink>(ctx, std::move(header), std::move(path));
}

}  // namespace quorvant
