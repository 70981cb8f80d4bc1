// poll: reads one range of cells again and again and shows the values live.
// On a terminal one screen is redrawn in place (counts, response times, the
// table of values with the changed ones highlighted, the trend of the chosen
// value); elsewhere each poll writes one line. The time of a poll is its
// start: the next one starts MS after it, or at once when the poll took
// longer, so a slow device never makes the period drift and missed polls are
// not made up for. The echo mode is off while polling: echoed frames would
// tear the screen and the lines apart.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "files/file_io.h"
#include "files/paths.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/exchange/client.h"
#include "modbus/link/connection_checks.h"
#include "modbus/link/tcp_link.h"
#include "script/script_io.h"
#include "shell/console_loop.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

namespace {

constexpr int kMaxCells = 125;  // cells one request asks for, as read takes them
constexpr int kDefaultEveryMs = 1000;
constexpr int kMinEveryMs = 10;
constexpr int kMaxEveryMs = 86'400'000;  // a day
constexpr int kKeyLookMs = 25;           // the console loop's pace

constexpr ModbusFunction kReadFunctions[] = {kReadDiscreteInputs, kReadCoils,
                                             kReadInputRegisters, kReadHoldingRegisters};

enum Word { kEvery, kTimes, kAs, kCsv, kWordCount };
constexpr const char* kWords[kWordCount] = {"every", "times", "as", "csv"};

struct PollOptions {
  int connection = 0;
  PollRange range;
  int everyMs = kDefaultEveryMs;
  int64_t times = 0;    // 0: until stopped
  std::string csvFile;  // as typed; empty: none
};

bool IsWord(std::string_view text) {
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* w) { return text == w; });
}

// The trailing words from parameter `from` on, in any order, each once; "as"
// only for registers. With `report` the first refused parameter prints its
// line; without, the walk only learns the layout.
class TrailingWords {
 public:
  TrailingWords(Context& ctx, const CommandArgs& args, bool report)
      : ctx_(ctx), args_(args), report_(report) {}

  bool Walk(int from, PollOptions& o) {
    bool used[kWordCount] = {};
    for (int i = from; !P(i).empty();) {
      std::string allowed;
      int word = -1;
      for (int w = 0; w < kWordCount; ++w) {
        if (used[w] || (w == kAs && o.range.Bits())) continue;
        allowed += std::string(" ") + kWords[w];
        if (P(i) == kWords[w]) word = w;
      }
      if (word < 0) return Refuse(i, allowed);
      used[word] = true;
      switch (word) {
        case kEvery: {
          auto ms = Integer(i + 1, kMinEveryMs, kMaxEveryMs);
          if (!ms) return false;
          o.everyMs = *ms;
          break;
        }
        case kTimes: {
          auto n = Integer(i + 1, 1, INT_MAX);
          if (!n) return false;
          o.times = *n;
          break;
        }
        case kAs: {
          auto type = ValueTypeOf(P(i + 1));
          if (!type) return Refuse(i + 1, ValueTypeWordList());
          o.range.layout.type = *type;
          o.range.typed = true;
          if (!P(i + 2).empty() && !IsWord(P(i + 2))) {
            auto order = WordOrderOf(P(i + 2));
            if (!order) return Refuse(i + 2, WordOrderWordList());
            o.range.layout.order = *order;
            ++i;
          }
          break;
        }
        case kCsv:
          if (P(i + 1).empty()) {
            if (report_) Say(ctx_, kErr05);
            return false;
          }
          o.csvFile = P(i + 1);
          break;
      }
      i += 2;
    }
    return true;
  }

 private:
  const std::string& P(int i) const {
    static const std::string kNone;
    return i >= 1 && i <= kMaxParams ? args_.p[i] : kNone;
  }
  bool Refuse(int ordinal, std::string_view form) {
    if (report_) SayParameter(ctx_, ordinal, form);
    return false;
  }
  std::optional<int> Integer(int i, int lo, int hi) {
    if (report_) return IntegerOrReport(ctx_, i, P(i), lo, hi);
    int n = ReadInteger(ctx_.values.ResolveValue(P(i)), -1);
    if (n < lo || n > hi) return std::nullopt;
    return n;
  }

  Context& ctx_;
  const CommandArgs& args_;
  bool report_;
};

// Checks in the order of the parameters, except that the address and the
// count are checked against the layout of a type word given after them.
std::optional<PollOptions> OptionsOrReport(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty() || p[2].empty() || p[3].empty()) {
    Say(ctx, kErr05);
    return std::nullopt;
  }
  PollOptions o;
  o.connection = NumberAfterWord(p[1], kTableWords[2]);
  if (o.connection < 0) {
    SayParameter(ctx, 1, " con[0-7]");
    return std::nullopt;
  }
  auto type = WordOrReport(ctx, 2, p[2], {"dinp", "coil", "ireg", "hreg"});
  if (!type) return std::nullopt;
  o.range.type = *type;
  const bool counted = !p[4].empty() && !IsWord(p[4]);
  const int wordsFrom = counted ? 5 : 4;
  // What the words say about the layout up to the first wrong one.
  PollOptions learnt = o;
  TrailingWords(ctx, args, false).Walk(wordsFrom, learnt);
  o.range.layout = learnt.range.layout;
  // The last register of a value must be a cell too.
  const int step = o.range.Step();
  auto address = IntegerOrReport(ctx, 3, p[3], kFirstAddress, kLastAddress + 1 - step);
  if (!address) return std::nullopt;
  o.range.address = *address;
  if (counted) {
    const int most = std::min(kMaxCells, kLastAddress - *address + 1) / step;
    auto count = IntegerOrReport(ctx, 4, p[4], 1, most);
    if (!count) return std::nullopt;
    o.range.count = *count;
  }
  if (!TrailingWords(ctx, args, true).Walk(wordsFrom, o)) return std::nullopt;
  return o;
}

// Echo off for the life of the poll.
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

class Poller {
 public:
  Poller(Context& ctx, const PollOptions& o, std::string csvPath)
      : ctx_(ctx), o_(o), csvPath_(std::move(csvPath)), state_(o.range) {
    const ConnectionEntry& con = ctx.tables.connections[o.connection];
    protocol_ = con.protocol;
    device_ = con.device;
    uid_ = static_cast<uint8_t>(ctx.tables.protocols[protocol_].uid & 0xFF);
    function_ = kReadFunctions[o.range.type];
    route_ = RouteOf(ctx, protocol_, device_);
    request_ = BuildRequestMessage({uid_, function_, static_cast<uint16_t>(o.range.address),
                                    static_cast<uint16_t>(o.range.Cells())},
                                   ctx.registers);
    terminal_ = ctx.console.IsTerminal();
    width_ = ctx.screenWidth;
    top_ = ctx.runMode == kFullScreen ? 2 : 1;
    bottom_ = ctx.runMode == kFullScreen ? ctx.screenHeight - 1 : ctx.screenHeight;
    height_ = bottom_ - top_ + 1;
  }

  CommandResult Run() {
    EchoOff echoOff(ctx_);
    if (!WriteCsv(CsvHeader(o_.range))) return Fail(ctx_, kPol24, csvPath_ + "!");
    if (terminal_) {
      Colours(Style::kNormal);
      ctx_.console.ClearWindow();
      Draw();
    }
    for (;;) {
      const int64_t start = ctx_.clock.MonotonicMs();
      if (!PollOnce()) break;
      if (o_.times > 0 && state_.Stats().polls >= o_.times) break;
      if (!WaitUntil(start + o_.everyMs)) break;
    }
    if (terminal_) {
      // The screen is left as the console loop expects it: the working
      // window, its colours, nothing of the poll but the summary.
      Colours(Style::kNormal);
      ctx_.console.ClearWindow();
      if (ctx_.varmonOn) ctx_.console.GotoXY(1, 2);  // row 1 is the monitor's
    }
    if (csvFailed_) Say(ctx_, kPol24, csvPath_ + "!");
    ctx_.console.WriteLine(SummaryLine(state_.Stats(), ctx_.catalog));
    return state_.Stats().answered > 0 && !csvFailed_ ? kSuccess : kFailure;
  }

 private:
  // One poll: false when Esc broke it off (it is not counted) or the csv file
  // could not be written.
  bool PollOnce() {
    const LocalTime at = ctx_.clock.Now();
    Console& con = ctx_.console;
    // On a terminal whatever the exchange says lands in the first message
    // row, cleared before each poll; the second one tells what the last
    // poll got until the next one has got something.
    const int messages = top_ + MessageTop(height_) - 1;
    if (terminal_) {
      con.Window(1, messages, width_, messages + kMessageRows - 1);
      con.ClearToEol();
    }
    // A silent slave shows as "no answer" in the poll's own line, on every route.
    Exchange done = ExchangeMessage(ctx_, protocol_, device_, request_,
                                    ExchangeOptions{.announce = false, .reportTimeout = false});
    PollReply reply;
    if (done.outcome == Exchange::kReplied && route_)
      reply = PollReplyOf(JudgeReply(route_->framing, done.message, ChecksumPolicy::kRequire,
                                     uid_, function_),
                          function_, o_.range.Cells());
    else if (done.outcome == Exchange::kNotAFrame)
      reply.kind = PollReply::kMalformed;
    if (terminal_) {
      if (!done.escaped) {
        con.GotoXY(1, kMessageRows);
        con.ClearToEol();
        if (reply.kind != PollReply::kValues) con.Write(FailureText(reply, ctx_.catalog));
      }
      con.Window(1, top_, width_, bottom_);
    }
    if (done.escaped) return false;
    if (reply.kind == PollReply::kValues)
      StoreReplyValues(ctx_.registers, function_, o_.range.address, reply.cells);
    state_.Record(reply, done.roundTripUs);
    const std::string line = PollLine(at, o_.range, reply, ctx_.catalog);
    if (terminal_)
      Draw();
    else
      con.WriteLine(line);
    if (!WriteCsv(line)) {
      csvFailed_ = true;
      return false;
    }
    return true;
  }

  // Keys are looked at every 25 ms until the time has come. False on Esc.
  bool WaitUntil(int64_t dueMs) {
    for (;;) {
      while (ctx_.console.BreakKeyPressed()) {
        const int key = ctx_.console.ReadKey();
        const int scanCode = key == 0 ? ctx_.console.ReadKey() : 0;
        if (key == kKeyEsc) return false;
        if (terminal_) Key(key, scanCode);
      }
      if (ctx_.runMode == kFullScreen)
        ShowClock(ctx_, ctx_.settings.foregroundColor, ctx_.settings.backgroundColor);
      const int64_t now = ctx_.clock.MonotonicMs();
      if (now >= dueMs) return true;
      ctx_.clock.Delay(static_cast<int>(std::min<int64_t>(kKeyLookMs, dueMs - now)));
    }
  }

  void Key(int key, int scanCode) {
    if (key == 'f' || key == 'F') {
      state_.format = NextFormat(state_.format);
    } else if (key == 0) {
      state_.selected = MoveSelection(state_.selected, scanCode,
                                      ScreenTable(state_, width_, height_), o_.range.count);
    } else {
      return;
    }
    Draw();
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
    }
  }

  // Writes the rows that differ from those on the screen.
  void Draw() {
    Console& con = ctx_.console;
    std::vector<ScreenRow> rows =
        RenderPollScreen(state_, Title(), o_.times, ctx_.catalog, width_, height_);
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

  std::string Title() const {
    const Context& c = ctx_;
    const ProtocolEntry& pro = c.tables.protocols[protocol_];
    const DeviceEntry& dev = c.tables.devices[device_];
    const char* protocol = ProtocolWord(pro.protocolType);
    std::string t = "con" + std::to_string(o_.connection) + " " + (protocol ? protocol : "?") +
                    " " + std::to_string(uid_) + " ";
    if (route_ && route_->stream) {
      t += EndpointName(route_->host, route_->port);
    } else {
      const char* baud = BaudRateWord(dev.baudRateIndex);
      const char parity = ParityLetter(dev.parityIndex);
      t += dev.deviceName.Str() + " " + (baud ? baud : "?") + " " + std::to_string(dev.dataBits) +
           static_cast<char>(parity ? parity - 'a' + 'A' : '?') + std::to_string(dev.stopBits);
    }
    const PollRange& r = o_.range;
    t += std::string("   ") + kRegisterTypeWords[r.type] + " " + std::to_string(r.address) + "-" +
         std::to_string(r.address + r.Cells() - 1);
    if (r.typed)
      t += std::string(" ") + kValueTypeWords[static_cast<int>(r.layout.type)] + " " +
           kWordOrderWords[static_cast<int>(r.layout.order)];
    return t + "   " + c.Text(kPol10) + std::to_string(o_.everyMs) + c.Text(kPol05);
  }

  // Appends one line; opened and closed each time, so every poll is on disk
  // when the next one starts.
  bool WriteCsv(const std::string& line) {
    return csvPath_.empty() || AppendToFile(csvPath_, line + std::string(kFileLineEnd));
  }

  Context& ctx_;
  PollOptions o_;
  std::string csvPath_;
  PollState state_;
  int protocol_ = 0, device_ = 0;
  uint8_t uid_ = 1;
  ModbusFunction function_ = kReadHoldingRegisters;
  std::optional<Route> route_;
  std::vector<uint8_t> request_;
  bool terminal_ = false;
  int width_ = 80, top_ = 1, bottom_ = 25, height_ = 25;
  std::vector<ScreenRow> shown_;
  bool drawn_ = false;
  bool csvFailed_ = false;
};

}  // namespace

CommandResult CmdPoll(Context& ctx, const CommandArgs& args) {
  auto options = OptionsOrReport(ctx, args);
  if (!options) return kFailure;
  // Nothing to poll: the not-set line, and no poll was answered.
  if (!CheckConnectionSet(ctx, options->connection)) return kFailure;
  std::string csvPath;
  if (!options->csvFile.empty()) csvPath = FilePathFor(ctx, options->csvFile, ".csv");
  return Poller(ctx, *options, std::move(csvPath)).Run();
}

}  // namespace quorvant
