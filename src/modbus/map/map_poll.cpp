// poll con? map: the points of a map read again and again, each poll in the
// merged requests of a map read. On a terminal one screen shows the names,
// scaled values and units, and the trend of the chosen point; elsewhere each
// poll writes one line of name=value pairs; a csv file gets a column a point.
// The time of a poll is its start, as for the poll of a range.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

#include "files/file_io.h"
#include "files/paths.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/link/connection_checks.h"
#include "modbus/map/map_cmds.h"
#include "modbus/map/map_file.h"
#include "modbus/map/map_read.h"
#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "script/script_io.h"
#include "shell/console_loop.h"
#include "shell/report.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr int kDefaultEveryMs = 1000;
constexpr int kMinEveryMs = 10;
constexpr int kMaxEveryMs = 86'400'000;
constexpr size_t kTrendSamples = 240;
constexpr int kScanUp = 0x48, kScanDown = 0x50;

enum Word { kEvery, kTimes, kCsv, kMqtt, kWordCount };
constexpr const char* kWords[kWordCount] = {"every", "times", "csv", "mqtt"};

int WordOf(std::string_view text) {
  for (int w = 0; w < kWordCount; ++w)
    if (text == kWords[w]) return w;
  return -1;
}

struct MapPollOptions {
  int connection = 0;
  std::vector<int> chosen;
  int everyMs = kDefaultEveryMs;
  int64_t times = 0;
  std::string csvFile;
  bool mqtt = false;  // publish to the broker
  MqttPollWords mqttWords;
};

// p1 con?, p2 map, the names up to the first word, then the words in any
// order, each once.
std::optional<MapPollOptions> OptionsOrReport(Context& ctx, const CommandArgs& args,
                                              MapBinding*& binding) {
  MapPollOptions o;
  binding = BindingOrReport(ctx, 1, args.p[1], &o.connection);
  if (binding == nullptr) return std::nullopt;
  int i = 3;
  while (i <= kMaxParams && !args.p[i].empty() && WordOf(args.p[i]) < 0) ++i;
  auto chosen = ChosenOrReport(ctx, *binding, args, 3, i - 1);
  if (!chosen) return std::nullopt;
  o.chosen = std::move(*chosen);
  bool used[kWordCount] = {};
  for (; i <= kMaxParams && !args.p[i].empty(); i += 2) {
    const int word = WordOf(args.p[i]);
    if (word < 0 || used[word]) {
      std::string allowed;
      for (int w = 0; w < kWordCount; ++w)
        if (!used[w]) allowed += std::string(" ") + kWords[w];
      SayParameter(ctx, i, allowed);
      return std::nullopt;
    }
    used[word] = true;
    const std::string& value = i + 1 <= kMaxParams ? args.p[i + 1] : args.p[0];
    if (word == kMqtt) {
      o.mqtt = true;
      const int at = i + 1;
      i += TakeMqttPollWords(
               [&](int k) -> const std::string& {
                 return at + k <= kMaxParams ? args.p[at + k] : args.p[0];
               },
               o.mqttWords) -
           1;
      continue;
    }
    if (word == kCsv) {
      if (value.empty()) {
        Say(ctx, kErr05);
        return std::nullopt;
      }
      o.csvFile = value;
      continue;
    }
    auto n = word == kEvery ? IntegerOrReport(ctx, i + 1, value, kMinEveryMs, kMaxEveryMs)
                            : IntegerOrReport(ctx, i + 1, value, 1, INT_MAX);
    if (!n) return std::nullopt;
    if (word == kEvery)
      o.everyMs = *n;
    else
      o.times = *n;
  }
  return o;
}

// The word of a point's failed request in a poll line.
std::string FailureWord(const PollReply& reply, const MessageCatalog& c) {
  switch (reply.kind) {
    case PollReply::kException:
      return c.Text(kPol08) + " " + std::to_string(reply.exceptionCode);
    case PollReply::kMalformed:
      return c.Text(kPol09);
    default:
      return c.Text(kPol07);
  }
}

class MapPoller {
 public:
  MapPoller(Context& ctx, MapBinding& binding, MapPollOptions o, std::string csvPath)
      : ctx_(ctx), b_(binding), o_(std::move(o)), csvPath_(std::move(csvPath)),
        trends_(o_.chosen.size()) {
    terminal_ = ctx.console.IsTerminal();
  }

  CommandResult Run() {
    if (o_.mqtt) {
      publisher_ = StartPollPublisher(ctx_, o_.connection, o_.mqttWords);
      if (!publisher_) return kFailure;
    }
    const uint8_t echo = ctx_.settings.echoMode;
    ctx_.settings.echoMode = kEchoOff;  // echoed frames would tear the lines apart
    std::string header = "time";
    for (int i : o_.chosen) header += "," + b_.points[i].name;
    bool csvOk = WriteCsv(header);
    if (!csvOk) Say(ctx_, kPol24, csvPath_ + "!");
    if (terminal_) ctx_.console.ClearWindow();
    while (csvOk) {
      const int64_t start = ctx_.clock.MonotonicMs();
      if (!PollOnce(csvOk)) break;
      if (o_.times > 0 && stats_.polls >= o_.times) break;
      if (!WaitUntil(start + o_.everyMs)) break;
    }
    ctx_.settings.echoMode = echo;
    if (publisher_) StopPollPublisher(ctx_, *publisher_);
    if (terminal_) ctx_.console.ClearWindow();
    if (!csvOk && stats_.polls > 0) Say(ctx_, kPol24, csvPath_ + "!");
    ctx_.console.WriteLine(SummaryLine(stats_, ctx_.catalog));
    return stats_.answered > 0 && csvOk ? kSuccess : kFailure;
  }

 private:
  bool PollOnce(bool& csvOk) {
    const LocalTime at = ctx_.clock.Now();
    MapReadResult result = ReadMapPoints(ctx_, o_.connection, b_, o_.chosen, {.announce = false});
    if (result.escaped) return false;
    // A poll counts as answered when every point came; its kind is that of
    // the first failure otherwise.
    PollReply::Kind kind = PollReply::kValues;
    for (const FailedRequest& f : result.failures)
      if (kind == PollReply::kValues) kind = f.reply.kind == PollReply::kValues ? PollReply::kNoAnswer : f.reply.kind;
    ++stats_.polls;
    if (kind == PollReply::kValues) ++stats_.answered;
    if (kind == PollReply::kNoAnswer) ++stats_.noAnswer;
    if (kind == PollReply::kException) ++stats_.exceptions;
    if (kind == PollReply::kMalformed) ++stats_.malformed;
    if (result.requests > static_cast<int>(result.failures.size())) {
      ++stats_.replies;
      stats_.lastUs = result.roundTripUs;
      stats_.totalUs += result.roundTripUs;
    }
    values_.clear();
    std::vector<PolledValue> published;
    std::string line = IsoLocalTime(at), csv = line;
    for (size_t k = 0; k < o_.chosen.size(); ++k) {
      const MapPoint& p = b_.points[o_.chosen[k]];
      std::string value;
      if (result.read[o_.chosen[k]]) {
        value = ScaledText(p, PointCells(ctx_.registers, p));
        long double number = ReadReal(value, NAN);
        trends_[k].push_back(std::isfinite(number) ? std::optional<double>(static_cast<double>(number))
                                                   : std::nullopt);
        if (publisher_) published.push_back({p.name, value, false});
      } else {
        const PollReply failed = FailedReply(result, o_.chosen[k]);
        value = FailureWord(failed, ctx_.catalog);
        trends_[k].push_back(std::nullopt);
        if (publisher_) published.push_back({p.name, BrokerFailureText(failed), true});
      }
      if (trends_[k].size() > kTrendSamples) trends_[k].pop_front();
      values_.push_back(value);
      line += "," + p.name + "=" + value + (p.unit.empty() ? "" : " " + p.unit);
      csv += "," + value;
    }
    if (publisher_) publisher_->Publish(at, published, ctx_.clock.MonotonicMs());
    if (terminal_)
      Draw();
    else
      ctx_.console.WriteLine(line);
    csvOk = WriteCsv(csv);
    return csvOk;
  }

  static PollReply FailedReply(const MapReadResult& result, int point) {
    for (const FailedRequest& f : result.failures)
      if (std::find(f.request.points.begin(), f.request.points.end(), point) !=
          f.request.points.end())
        return f.reply;
    return {};
  }

  bool WaitUntil(int64_t dueMs) {
    std::function<void()> between;
    if (o_.mqttWords.set) between = [this] { TakeWrites(); };
    return WaitForRound(
        ctx_, dueMs,
        [this](int key, int scanCode) {
          if (!terminal_ || key != 0 || (scanCode != kScanUp && scanCode != kScanDown)) return;
          const int last = static_cast<int>(o_.chosen.size()) - 1;
          selected_ = std::clamp(selected_ + (scanCode == kScanUp ? -1 : 1), 0, last);
          Draw();
        },
        between);
  }

  // The write requests that came from the broker since the last look, each
  // written, read back and published, or refused on NAME/error with nothing
  // written.
  void TakeWrites() {
    while (auto m = ctx_.mqtt.TakeReceived()) {
      auto name = SetTopicName(m->topic, publisher_->Base());
      if (!name) continue;
      const std::string refusal = TakeWrite(*name, m->payload, m->retain);
      if (!refusal.empty()) publisher_->PublishError(*name, refusal);
    }
  }

  // One write request; the reason it was refused, or empty when written.
  std::string TakeWrite(const std::string& name, const std::string& payload, bool retained) {
    // A retained request would be taken again by every later poll.
    if (retained) return "retained write requests are not taken";
    const int index = FindPoint(b_.points, name);
    if (index < 0) return "no such point";
    const MapPoint& point = b_.points[static_cast<size_t>(index)];
    if (!point.writable) return "read-only point";
    if (point.kind == PointKind::kText) return "text points are not written from the broker";
    if (!SetPayloadNumber(payload)) return "not a number";
    const std::string number = *SetPayloadDecimal(payload);
    if (!EncodePoint(point, number, PointCells(ctx_.registers, point)))
      return "out of range:" + PointRangeText(point);
    if (point.kind == PointKind::kBit) {
      // The other bits of the register are the device's: read them first.
      MapReadResult before = ReadMapPoints(ctx_, o_.connection, b_, {index}, {.announce = false});
      if (!before.read[static_cast<size_t>(index)])
        return BrokerFailureText(FailedReply(before, index));
    }
    auto cells = EncodePoint(point, number, PointCells(ctx_.registers, point));
    if (!cells) return "out of range:" + PointRangeText(point);
    const std::vector<uint16_t> kept = PointCells(ctx_.registers, point);
    StorePointCells(ctx_.registers, point, *cells);
    const PointWrite w = SendPointCells(ctx_, o_.connection, point, false);
    if (!w.acknowledged) {
      StorePointCells(ctx_.registers, point, kept);
      return BrokerFailureText(w.failure);
    }
    MapReadResult after = ReadMapPoints(ctx_, o_.connection, b_, {index}, {.announce = false});
    if (!after.read[static_cast<size_t>(index)])
      return "written, read back: " + BrokerFailureText(FailedReply(after, index));
    publisher_->PublishValue(ctx_.clock.Now(), point.name,
                             ScaledText(point, PointCells(ctx_.registers, point)));
    return {};
  }

  // Title, counts, the table of points (a page that holds the chosen one),
  // the trend of the chosen point and the keys.
  void Draw() {
    Console& con = ctx_.console;
    const int top = ctx_.runMode == kFullScreen ? 2 : 1;
    const int height = (ctx_.runMode == kFullScreen ? ctx_.screenHeight - 1 : ctx_.screenHeight) -
                       top + 1;
    const int width = ctx_.screenWidth;
    std::vector<std::string> rows;
    rows.push_back("con" + std::to_string(o_.connection) + " map " + b_.path + "   " +
                   ctx_.Text(kPol10) + std::to_string(o_.everyMs) + ctx_.Text(kPol05) +
                   (publisher_ ? "   mqtt " + MqttStateWord(ctx_) : std::string()));
    rows.push_back(SummaryLine(stats_, ctx_.catalog));
    rows.push_back({});
    const int tableRows = std::max(1, height - 7);
    const int first = selected_ / tableRows * tableRows;
    std::vector<std::vector<std::string>> table;
    for (size_t k = 0; k < o_.chosen.size(); ++k) {
      const MapPoint& p = b_.points[o_.chosen[k]];
      table.push_back({p.name, k < values_.size() ? values_[k] : "", p.unit});
    }
    const std::vector<std::string> aligned = AlignRows(table, {false, true, false});
    const int shown = std::min<int>(tableRows, static_cast<int>(aligned.size()) - first);
    for (int r = 0; r < tableRows; ++r)
      rows.push_back(r < shown ? aligned[static_cast<size_t>(first + r)] : std::string());
    rows.push_back({});
    const auto& trend = trends_[static_cast<size_t>(selected_)];
    const size_t room = static_cast<size_t>(std::max(1, width - 1));
    std::vector<std::optional<double>> samples(
        trend.end() - static_cast<std::ptrdiff_t>(std::min(room, trend.size())), trend.end());
    double lo = 0, hi = 0;
    bool any = false;
    for (const auto& s : samples)
      if (s) {
        lo = any ? std::min(lo, *s) : *s;
        hi = any ? std::max(hi, *s) : *s;
        any = true;
      }
    rows.push_back(ctx_.Text(kMap33) + b_.points[o_.chosen[selected_]].name + ":");
    rows.push_back(TrendBars(samples, lo, hi));
    rows.push_back(ctx_.Text(kMap32));
    for (int r = 0; r < static_cast<int>(rows.size()) && r < height; ++r) {
      con.GotoXY(1, top + r);
      const bool chosen = r - 3 == selected_ - first && r >= 3 && r < 3 + shown;
      if (chosen) {
        con.TextColor(ctx_.settings.backgroundColor);
        con.TextBackground(ctx_.settings.foregroundColor);
      }
      con.Write(rows[static_cast<size_t>(r)].substr(0, static_cast<size_t>(width - 1)));
      if (chosen) {
        con.TextColor(ctx_.settings.foregroundColor);
        con.TextBackground(ctx_.settings.backgroundColor);
      }
      con.ClearToEol();
    }
  }

  bool WriteCsv(const std::string& line) {
    return csvPath_.empty() || AppendToFile(csvPath_, line + std::string(kFileLineEnd));
  }

  Context& ctx_;
  MapBinding& b_;
  MapPollOptions o_;
  std::string csvPath_;
  bool terminal_ = false;
  PollStats stats_;
  std::vector<std::string> values_;
  std::vector<std::deque<std::optional<double>>> trends_;
  int selected_ = 0;
  std::optional<PollPublisher> publisher_;
};

}  // namespace

CommandResult PollMap(Context& ctx, const CommandArgs& args) {
  MapBinding* binding = nullptr;
  auto options = OptionsOrReport(ctx, args, binding);
  if (!options) return kFailure;
  if (options->chosen.empty()) return Fail(ctx, kErr05);
  if (!CheckConnectionSet(ctx, options->connection)) return kFailure;
  std::string csvPath;
  if (!options->csvFile.empty()) csvPath = FilePathFor(ctx, options->csvFile, ".csv");
  return MapPoller(ctx, *binding, std::move(*options), std::move(csvPath)).Run();
}

}  // namespace quorvant
