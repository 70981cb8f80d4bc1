// The screen, the line and the csv file of the poll.
#include "modbus/commands/poll_sinks.h"

#include <optional>
#include <vector>

#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "mqtt/write_requests.h"
#include "shell/report.h"
#include "sys/file_io.h"

namespace quorvant {

namespace {

// The screen in the window the run mode leaves (the full-screen layout keeps
// the top and bottom rows). On a terminal whatever the exchange says lands
// in the first message row, cleared before each poll; the second one tells
// what the last poll got until the next one has got something.
class ScreenSink : public PollSink {
 public:
  ScreenSink(Context& ctx, PollState& state, std::function<std::string()> title, int64_t times)
      : ctx_(ctx), state_(state), title_(std::move(title)), times_(times) {
    Measure();
  }

  void Start() override {
    Colours(Style::kNormal);
    ctx_.console.ClearWindow();
    Draw();
  }

  void Waiting() override {
    // A highlight that has had its second goes out.
    state_.nowMs = ctx_.clock.MonotonicMs();
    Draw();
  }

  // The layout for the new window size.
  void Resized() override {
    Console& con = ctx_.console;
    Measure();
    con.Window(1, top_, width_, bottom_);
    Colours(Style::kNormal);
    con.ClearWindow();
    shown_.clear();
    drawn_ = false;
    Draw();
  }

  void BeforeExchange() override {
    const int messages = top_ + MessageTop(height_) - 1;
    ctx_.console.Window(1, messages, width_, messages + kMessageRows - 1);
    ctx_.console.ClearToEol();
  }

  void AfterExchange(const PollReply& reply, bool escaped) override {
    Console& con = ctx_.console;
    if (!escaped) {
      con.GotoXY(1, kMessageRows);
      con.ClearToEol();
      if (reply.kind != PollReply::kValues) con.Write(FailureText(reply, ctx_.catalog));
    }
    con.Window(1, top_, width_, bottom_);
  }

  bool Polled(const PolledEvent&) override {
    Draw();
    return true;
  }

  void Key(int key, int scanCode) override {
    if (key == 'f' || key == 'F') {
      state_.format = NextFormat(state_.format);
    } else if (key == 0) {
      state_.selected = MoveSelection(state_.selected, scanCode,
                                      ScreenTable(state_, width_, height_), state_.Range().count);
    } else {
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
    bottom_ = ctx_.runMode == kFullScreen ? ctx_.screenHeight - 1 : ctx_.screenHeight;
    height_ = bottom_ - top_ + 1;
  }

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
    shown_.resize(rows.size());
    bool wrote = !drawn_;
    for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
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
      Colours(Style::kNormal);
      con.ClearToEol();
      before = std::move(now);
    }
    drawn_ = true;
    if (wrote) con.GotoXY(1, messages);
  }

  Context& ctx_;
  PollState& state_;
  std::function<std::string()> title_;
  int64_t times_;
  int width_ = 80, top_ = 1, bottom_ = 25, height_ = 25;
  std::vector<ScreenRow> shown_;
  bool drawn_ = false;
};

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
    if (Append(header_)) return true;
    Say(ctx_, kPol24, path_ + "!");
    return false;
  }

  bool Polled(const PolledEvent& poll) override {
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

class MqttSink : public PollSink {
 public:
  MqttSink(Context& ctx, int connection, const MqttPollWords& words, ValuesOfPoll values,
           WritePoint write, CheckWrite check)
      : ctx_(ctx), connection_(connection), words_(words), values_(std::move(values)),
        write_(std::move(write)), check_(std::move(check)) {}

  bool Open() override {
    publisher_ = StartPollPublisher(ctx_, connection_, words_);
    requests_.emplace(ctx_.mqtt.settings.maxWritesPerS, words_.periodMs, ctx_.clock.MonotonicMs());
    return publisher_.has_value();
  }

  bool Polled(const PolledEvent& poll) override {
    publisher_->Publish(poll.start, values_(poll), ctx_.clock.MonotonicMs());
    for (const WriteRequests::Refusal& r : requests_->NewPeriod(ctx_.clock.MonotonicMs()))
      publisher_->PublishError(r.name, r.reason);
    return true;  // a broker that is away keeps the values in its queue
  }

  void Waiting() override {
    if (!words_.set || !write_) return;
    // A refused subscription is said once: on a pipe at once, on the screen
    // (whose header shows it meanwhile) after the poll.
    if (auto refused = ctx_.mqtt.TakeRefusal()) {
      if (ctx_.console.IsTerminal())
        refusal_ = *refused;
      else
        SayRefusedSubscription(ctx_, *refused);
    }
    while (auto m = ctx_.mqtt.TakeReceived()) {
      auto name = SetTopicName(m->topic, publisher_->Base());
      // An empty retained message only clears one the broker kept.
      if (!name || (m->retain && m->payload.empty())) continue;
      // A request the broker kept would be taken again by every later poll:
      // only those sent while the poll runs are.
      std::string refusal = m->retain ? "retained write requests are not taken"
                            : check_    ? check_(*name, m->payload)
                                        : std::string();
      if (refusal.empty()) {
        auto refused = requests_->Take(*name, m->payload, ctx_.clock.MonotonicMs());
        if (refused) refusal = refused->reason;
      }
      if (!refusal.empty()) publisher_->PublishError(*name, refusal);
    }
    // Those whose turn it is, within the budget; the rest wait for theirs.
    while (auto r = requests_->Next(ctx_.clock.MonotonicMs())) {
      std::string value;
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
    if (refusal_) SayRefusedSubscription(ctx_, *refusal_);
    StopPollPublisher(ctx_, *publisher_);
  }

 private:
  Context& ctx_;
  int connection_;
  MqttPollWords words_;
  ValuesOfPoll values_;
  WritePoint write_;
  CheckWrite check_;
  std::optional<PollPublisher> publisher_;
  std::optional<WriteRequests> requests_;
  std::optional<std::string> refusal_;  // to be said after the poll
};

}  // namespace

std::unique_ptr<PollSink> MakeMqttSink(Context& ctx, int connection, const MqttPollWords& words,
                                       ValuesOfPoll values, WritePoint write, CheckWrite check) {
  return std::make_unique<MqttSink>(ctx, connection, words, std::move(values), std::move(write),
                                    std::move(check));
}

ValuesOfPoll RangeValues(const PollRange& range) {
  return [range](const PolledEvent& poll) {
    const PollReply& reply = poll.reply;
    std::vector<PolledValue> values(static_cast<size_t>(range.count));
    const std::string failure = BrokerFailureText(reply);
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

std::unique_ptr<PollSink> MakeScreenSink(Context& ctx, PollState& state,
                                         std::function<std::string()> title,
                                         int64_t times) {
  return std::make_unique<ScreenSink>(ctx, state, std::move(title), times);
}

std::unique_ptr<PollSink> MakeLineSink(Context& ctx) { return std::make_unique<LineSink>(ctx); }

std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, const PollRange& range, std::string path) {
  return MakeCsvSink(ctx, CsvHeader(range), std::move(path));
}

std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, std::string header, std::string path) {
  return std::make_unique<CsvSink>(ctx, std::move(header), std::move(path));
}

}  // namespace quorvant
