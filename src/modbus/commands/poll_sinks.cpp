// The screen, the line and the csv file of the poll.
#include "modbus/commands/poll_sinks.h"

#include <vector>

#include "files/file_io.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// The screen in the window the run mode leaves (the full-screen layout keeps
// the top and bottom rows). On a terminal whatever the exchange says lands
// in the first message row, cleared before each poll; the second one tells
// what the last poll got until the next one has got something.
class ScreenSink : public PollSink {
 public:
  ScreenSink(Context& ctx, PollState& state, std::string title, int64_t times)
      : ctx_(ctx), state_(state), title_(std::move(title)), times_(times) {
    width_ = ctx.screenWidth;
    top_ = ctx.runMode == kFullScreen ? 2 : 1;
    bottom_ = ctx.runMode == kFullScreen ? ctx.screenHeight - 1 : ctx.screenHeight;
    height_ = bottom_ - top_ + 1;
  }

  void Start() override {
    Colours(Style::kNormal);
    ctx_.console.ClearWindow();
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

  // The screen is left as the console loop expects it: the working window,
  // its colours, nothing of the poll but the summary.
  void Finish() override {
    Colours(Style::kNormal);
    ctx_.console.ClearWindow();
    if (ctx_.varmonOn) ctx_.console.GotoXY(1, 2);  // row 1 is the monitor's
  }

 private:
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
    }
  }

  // Writes the rows that differ from those on the screen.
  void Draw() {
    Console& con = ctx_.console;
    std::vector<ScreenRow> rows =
        RenderPollScreen(state_, title_, times_, ctx_.catalog, width_, height_);
    const int messages = MessageTop(height_);
    shown_.resize(rows.size());
    for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
      if (row >= messages && row < messages + kMessageRows) continue;
      ScreenRow& now = rows[static_cast<size_t>(row - 1)];
      ScreenRow& before = shown_[static_cast<size_t>(row - 1)];
      if (drawn_ && now == before) continue;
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
    con.GotoXY(1, messages);
  }

  Context& ctx_;
  PollState& state_;
  std::string title_;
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
  CsvSink(Context& ctx, const PollRange& range, std::string path)
      : ctx_(ctx), range_(range), path_(std::move(path)) {}

  bool Open() override {
    if (Append(CsvHeader(range_))) return true;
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
    return AppendToFile(path_, line + std::string(kFileLineEnd));
  }

  Context& ctx_;
  PollRange range_;
  std::string path_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<PollSink> MakeScreenSink(Context& ctx, PollState& state, std::string title,
                                         int64_t times) {
  return std::make_unique<ScreenSink>(ctx, state, std::move(title), times);
}

std::unique_ptr<PollSink> MakeLineSink(Context& ctx) { return std::make_unique<LineSink>(ctx); }

std::unique_ptr<PollSink> MakeCsvSink(Context& ctx, const PollRange& range, std::string path) {
  return std::make_unique<CsvSink>(ctx, range, std::move(path));
}

}  // namespace quorvant
