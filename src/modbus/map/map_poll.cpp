// poll con? map: the points of a map read again and again, each poll in the
// merged requests of a map read, told to the sinks of the poll: on a terminal
// one screen shows the names, scaled values and units, and the trend of the
// chosen point; elsewhere each poll writes one line of name=value pairs; a
// csv file gets a column a point. The schedule, the keys and the summary are
// the poll loop's, as for the poll of a range.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

#include "modbus/commands/entry_checks.h"
#include "modbus/commands/poll_loop.h"
#include "modbus/map/map_cmds.h"
#include "modbus/map/map_file.h"
#include "modbus/map/map_read.h"
#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "values/foreign_text.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kTrendSamples = 240;
constexpr int kScanUp = 0x48, kScanDown = 0x50;

enum Word { kEvery, kTimes, kCsv, kMqtt, kPrometheus, kJson, kUnits, kInflux, kWordCount };
constexpr const char* kWords[kWordCount] = {"every",      "times", "csv",   "mqtt",
                                            "prometheus", "json",  "units", "influx"};

int WordOf(std::string_view text) {
  for (int w = 0; w < kWordCount; ++w)
    if (text == kWords[w]) return w;
  return -1;
}

struct MapPollOptions {
  int connection = 0;
  std::vector<int> chosen;
  int everyMs = kDefaultPollEveryMs;
  int64_t times = 0;
  std::string csvFile;
  bool mqtt = false;  // publish to the broker
  MqttPollWords mqttWords;
  bool prometheus = false;  // serve the metrics to scrapers
  bool json = false;        // a JSON line a poll
  std::string jsonFile;     // as typed; empty: on the console
  bool units = false;       // the csv columns headed "name [unit]"
  bool influx = false;      // write the points to InfluxDB
  // An output takes the poll's reading.
  bool Outputs() const { return prometheus || json || influx; }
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
    if (word == kPrometheus || word == kUnits || word == kInflux) {
      (word == kPrometheus ? o.prometheus : word == kUnits ? o.units : o.influx) = true;
      --i;  // a word without a value
      continue;
    }
    if (word == kJson) {
      o.json = true;
      // An optional file: the next parameter when it is no word.
      if (value.empty() || WordOf(value) >= 0 || i + 1 > kMaxParams)
        --i;
      else
        o.jsonFile = value;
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
    auto n = word == kEvery ? IntegerOrReport(ctx, i + 1, value, kMinPollEveryMs, kMaxPollEveryMs)
                            : IntegerOrReport(ctx, i + 1, value, 1, INT_MAX);
    if (!n) return std::nullopt;
    if (word == kEvery)
      o.everyMs = *n;
    else
      o.times = *n;
  }
  return o;
}

// The csv file's last column: the points the poll did not read, and why
// ("gone=exception 2"). No point's name holds a blank, so it names none.
constexpr const char* kNotReadColumn = "not read";

// What the polls of a map have brought, for the sinks: the last value of
// each chosen point as it is shown (empty when it was not read), the word
// of its failure (empty when it was read) and its trend.
struct MapPollView {
  const MapBinding& binding;
  const MapPollOptions& options;
  PollStats stats;
  std::vector<std::string> values;
  std::vector<std::string> failures;
  std::vector<std::deque<std::optional<double>>> trends;
};

// The table of points in `width` columns: name, value (right-aligned), unit,
// and why a point was not read. A value too long for the room the others
// leave is cut and ends in "…", so that a long text never pushes the other
// rows' values off the screen.
std::vector<std::string> PointRows(const MapPollView& view, int width) {
  const MapBinding& b = view.binding;
  const auto& chosen = view.options.chosen;
  std::vector<std::vector<std::string>> table;
  for (size_t k = 0; k < chosen.size(); ++k) {
    const MapPoint& p = b.points[chosen[k]];
    std::vector<std::string> row{p.name, k < view.values.size() ? view.values[k] : "",
                                 ShownText(p.unit)};
    if (k < view.failures.size() && !view.failures[k].empty()) row.push_back(view.failures[k]);
    table.push_back(std::move(row));
  }
  return AlignRows(table, {false, true, false}, width - 1);
}

// A sink of the poll of a range, fed the map's csv line instead of the
// poll's own line: the csv file's columns are the points.
class MapCsvSink : public PollSink {
 public:
  MapCsvSink(std::unique_ptr<PollSink> csv, const std::string& line)
      : csv_(std::move(csv)), line_(line) {}
  bool Open() override { return csv_->Open(); }
  bool Polled(const PolledEvent& poll) override {
    return csv_->Polled({poll.start, poll.reply, line_});
  }
  void Finish() override { csv_->Finish(); }
  bool Failed() const override { return csv_->Failed(); }

 private:
  std::unique_ptr<PollSink> csv_;
  const std::string& line_;
};

// The terminal: title, counts, the table of points (a page that holds the
// chosen one), the trend of the chosen point and the keys.
class MapScreenSink : public PollSink {
 public:
  MapScreenSink(Context& ctx, const MapPollView& view) : ctx_(ctx), view_(view) {}

  void Start() override { ctx_.console.ClearWindow(); }
  bool Polled(const PolledEvent&) override {
    Draw();
    return true;
  }
  void Key(int key, int scanCode) override {
    if (key != 0 || (scanCode != kScanUp && scanCode != kScanDown)) return;
    const int last = static_cast<int>(view_.options.chosen.size()) - 1;
    selected_ = std::clamp(selected_ + (scanCode == kScanUp ? -1 : 1), 0, last);
    Draw();
  }
  // A new window size: drawn anew in the colours of the settings (the
  // message of a window too small left its own).
  void Resized() override {
    Console& con = ctx_.console;
    con.TextColor(ctx_.settings.foregroundColor);
    con.TextBackground(ctx_.settings.backgroundColor);
    con.ClearWindow();
    Draw();
  }
  void Finish() override { ctx_.console.ClearWindow(); }
  bool Draws() const override { return true; }

 private:
  void Draw() {
    Console& con = ctx_.console;
    const MapBinding& b = view_.binding;
    const MapPollOptions& o = view_.options;
    const int top = ctx_.runMode == kFullScreen ? 2 : 1;
    const int height = (ctx_.runMode == kFullScreen ? ctx_.screenHeight - 1 : ctx_.screenHeight) -
                       top + 1;
    const int width = ctx_.screenWidth;
    std::vector<std::string> rows;
    rows.push_back("con" + std::to_string(o.connection) + " map " + ShownText(b.path) + "   " +
                   ctx_.Text(kPol10) + std::to_string(o.everyMs) + ctx_.Text(kPol05) +
                   (o.mqtt ? "   mqtt " + MqttStateWord(ctx_) : std::string()));
    rows.push_back(SummaryLine(view_.stats, ctx_.catalog));
    rows.push_back({});
    const int tableRows = std::max(1, height - 7);
    const int first = selected_ / tableRows * tableRows;
    const std::vector<std::string> aligned = PointRows(view_, width);
    const int shown = std::min<int>(tableRows, static_cast<int>(aligned.size()) - first);
    for (int r = 0; r < tableRows; ++r)
      rows.push_back(r < shown ? aligned[static_cast<size_t>(first + r)] : std::string());
    rows.push_back({});
    const auto& trend = view_.trends[static_cast<size_t>(selected_)];
    const size_t room = static_cast<size_t>(std::max(1, width - 1));
    std::vector<std::optional<double>> samples(
        trend.end() - static_cast<std::ptrdiff_t>(std::min(room, trend.size())), trend.end());
    double lo = 0, hi = 0;
    bool any = false;
    for (const auto& sample : samples)
      if (sample) {
        lo = any ? std::min(lo, *sample) : *sample;
        hi = any ? std::max(hi, *sample) : *sample;
        any = true;
      }
    rows.push_back(ctx_.Text(kMap33) + b.points[o.chosen[selected_]].name + ":");
    rows.push_back(TrendBars(samples, lo, hi));
    rows.push_back(ctx_.Text(kMap32));
    for (int r = 0; r < static_cast<int>(rows.size()) && r < height; ++r) {
      // Rows count within the window the console loop keeps: in the
      // full-screen layout it lies between the two bars already.
      con.GotoXY(1, 1 + r);
      const bool chosen = r >= 3 && r < 3 + shown && r - 3 == selected_ - first;
      if (chosen) {
        con.TextColor(ctx_.settings.backgroundColor);
        con.TextBackground(ctx_.settings.foregroundColor);
      }
      con.Write(HeadColumns(rows[static_cast<size_t>(r)], width - 1));
      if (chosen) {
        con.TextColor(ctx_.settings.foregroundColor);
        con.TextBackground(ctx_.settings.backgroundColor);
      }
      con.ClearToEol();
    }
  }

  Context& ctx_;
  const MapPollView& view_;
  int selected_ = 0;
};

// The chosen points as discovery announces them: a writable number with its
// range and the step of its shown value (its decimals, else the scale of an
// integer, at least 0.001, the finest step the hub takes).
std::vector<DiscoveryPoint> DiscoveryPointsOf(const MapBinding& b, const std::vector<int>& chosen) {
  constexpr double kFinest = 0.001;
  std::vector<DiscoveryPoint> out;
  for (int i : chosen) {
    const MapPoint& p = b.points[i];
    DiscoveryPoint& d = out.emplace_back();
    d.name = p.name;
    d.unit = p.unit;
    d.bit = p.kind == PointKind::kBool || p.kind == PointKind::kBit;
    d.number = p.kind == PointKind::kNumber;
    d.writable = p.writable;
    if (!d.number) continue;
    const auto [lo, hi] = PointBounds(p);
    d.min = static_cast<double>(lo);
    d.max = static_cast<double>(hi);
    const bool real = p.layout.type == ValueType::kF32 || p.layout.type == ValueType::kF64;
    const double step = p.decimals >= 0 ? std::pow(10.0, -p.decimals)
                        : real          ? kFinest
                                        : static_cast<double>(std::fabs(p.scale));
    d.step = std::max(step, kFinest);
  }
  return out;
}

// The poll of a map: each poll a map read of the chosen points, in the merged
// requests of the binding.
class MapSource : public PollSource {
 public:
  MapSource(Context& ctx, MapBinding& binding, MapPollOptions o)
      : ctx_(ctx), b_(binding), o_(std::move(o)), view_{binding, o_, {}, {}, {}, {}} {
    view_.trends.resize(o_.chosen.size());
  }

  // The display first (the screen or the lines), then the csv file and the
  // broker.
  PollSinks Sinks(const std::string& csvPath) {
    PollSinks sinks;
    auto reading = [this](const PolledEvent&) { return reading_; };
    if (o_.json && o_.jsonFile.empty())
      sinks.push_back(MakeJsonLinesSink(ctx_, reading, {}));
    else if (ctx_.console.IsTerminal())
      sinks.push_back(std::make_unique<MapScreenSink>(ctx_, view_));
    else
      sinks.push_back(MakeLineSink(ctx_));
    if (!o_.jsonFile.empty())
      sinks.push_back(MakeJsonLinesSink(ctx_, reading, FilePathFor(ctx_, o_.jsonFile, ".ndjson")));
    if (!csvPath.empty()) {
      std::string header = "time";
      for (int i : o_.chosen) {
        const MapPoint& p = b_.points[i];
        // "voltage [V]" with the word units; the names alone without.
        header += "," + (o_.units && !p.unit.empty()
                             ? CsvField(p.name + " [" + p.unit + "]", CsvText::kForeign)
                             : p.name);
      }
      header += std::string(",") + kNotReadColumn;
      sinks.push_back(
          std::make_unique<MapCsvSink>(MakeCsvSink(ctx_, std::move(header), csvPath), csvLine_));
    }
    if (o_.mqtt)
      sinks.push_back(MakeMqttSink(
          ctx_, o_.connection, {.json = o_.mqttWords.json, .changes = o_.mqttWords.changes,
                                .set = o_.mqttWords.set, .periodMs = o_.everyMs},
          [this](const PolledEvent&) { return published_; },
          [this](const std::string& name, const std::string& payload, std::string& value) {
            return WriteFromBroker(name, payload, value);
          },
          [this](const std::string& name, const std::string& payload) {
            return RefusalOf(name, payload);
          },
          DiscoveryPointsOf(b_, o_.chosen)));
    if (o_.prometheus) sinks.push_back(MakePrometheusSink(ctx_, reading));
    if (o_.influx) sinks.push_back(MakeInfluxSink(ctx_, reading));
    return sinks;
  }

  // The poll counts by its first failure, answered when every point came.
  PollRead Read() override {
    result_ = ReadMapPoints(ctx_, o_.connection, b_, o_.chosen, {.announce = false});
    PollRead read;
    read.escaped = result_.escaped;
    read.reply.kind = PollReply::kValues;
    for (const FailedRequest& f : result_.failures)
      if (read.reply.kind == PollReply::kValues)
        read.reply = f.reply.kind == PollReply::kValues ? PollReply{} : f.reply;
    return read;
  }

  // The line on a pipe shows each point as name=value (the value safe to
  // show); the csv file gets the values as they came, an empty field for a
  // point not read, and the points not read with their reasons last.
  std::string Keep(const LocalTime& start, const PollReply& reply) override {
    Count(reply.kind, result_);
    view_.values.clear();
    view_.failures.clear();
    published_.clear();
    if (o_.Outputs()) StartReading(start);
    std::string line = IsoLocalTime(start);
    csvLine_ = line;
    std::string notRead;
    for (size_t k = 0; k < o_.chosen.size(); ++k) {
      const MapPoint& p = b_.points[o_.chosen[k]];
      std::string value, failure;
      std::optional<double> sample;
      if (result_.read[o_.chosen[k]]) {
        value = ScaledText(p, PointCells(ctx_.registers, p));
        const long double number = ReadReal(value, NAN);
        if (std::isfinite(number)) sample = static_cast<double>(number);
        if (o_.mqtt)
          published_.push_back(
              {p.name, value, false, p.unit, p.deadband, p.minIntervalMs, p.maxIntervalMs});
        if (o_.Outputs()) {
          PointReading& r = reading_.points.emplace_back();
          r.name = p.name;
          r.unit = p.unit;
          r.text = value;
          if (p.kind != PointKind::kText && !std::isnan(number))
            r.number = static_cast<double>(number);
        }
        csvLine_ += ',';
        csvLine_ += CsvField(value, p.kind == PointKind::kText ? CsvText::kForeign
                                                               : CsvText::kNumber);
        value = ShownText(value);
        std::string field = p.name + '=' + value;
        if (!p.unit.empty()) field += ' ' + ShownText(p.unit);
        line += ',';
        line += CsvField(field);
      } else {
        const PollReply failed = FailedReply(result_, o_.chosen[k]);
        failure = FailureWord(failed, ctx_.catalog);
        if (o_.mqtt)
          published_.push_back({p.name, BrokerFailureText(failed), true, p.unit, p.deadband,
                                p.minIntervalMs, p.maxIntervalMs});
        if (o_.Outputs()) {
          PointReading& r = reading_.points.emplace_back();
          r.name = p.name;
          r.unit = p.unit;
          r.failure = BrokerFailureText(failed);
        }
        csvLine_ += ',';
        if (!notRead.empty()) notRead += "; ";
        notRead += p.name + '=' + failure;
        line += ',';
        line += CsvField(p.name + '=' + failure);
      }
      auto& trend = view_.trends[k];
      trend.push_back(sample);
      if (trend.size() > kTrendSamples) trend.pop_front();
      view_.values.push_back(value);
      view_.failures.push_back(failure);
    }
    csvLine_ += ',';
    csvLine_ += CsvField(notRead);
    return line;
  }

  const PollStats& Stats() const override { return view_.stats; }
  void Skip(int64_t slots) override { view_.stats.skipped += slots; }

 private:
  void Count(PollReply::Kind kind, const MapReadResult& result) {
    PollStats& st = view_.stats;
    ++st.polls;
    if (kind == PollReply::kValues) ++st.answered;
    if (kind == PollReply::kNothing) ++st.noAnswer;
    if (kind == PollReply::kException) ++st.exceptions;
    if (kind == PollReply::kMalformed) ++st.malformed;
    if (result.requests > static_cast<int>(result.failures.size())) {
      ++st.replies;
      st.lastUs = result.roundTripUs;
      st.totalUs += result.roundTripUs;
    }
  }

  // The reading of the outputs: the requests of this poll, their time, and
  // then the points as Keep goes through them.
  void StartReading(const LocalTime& start) {
    reading_ = DeviceReading{};
    reading_.device = "con" + std::to_string(o_.connection);
    reading_.tags = ConnectionTags(ctx_, o_.connection);
    reading_.at = start;
    const int failed = static_cast<int>(result_.failures.size());
    for (int k = failed; k < result_.requests; ++k) reading_.requests.push_back({});
    for (const FailedRequest& f : result_.failures) reading_.requests.push_back(OutcomeOf(f.reply));
    if (result_.requests > failed) reading_.responseUs = result_.roundTripUs;
  }

  static PollReply FailedReply(const MapReadResult& result, int point) {
    for (const FailedRequest& f : result.failures)
      if (std::find(f.request.points.begin(), f.request.points.end(), point) !=
          f.request.points.end())
        return f.reply;
    return {};
  }

  std::string RefusalOf(const std::string& name, const std::string& payload) {
    return BrokerWriteRefusal(b_.points, ctx_.registers, name, payload);
  }

  // A write request from the broker: the point written (scaled back and
  // range checked), read back into `value`; or the reason it was refused,
  // with nothing written. Nothing is printed: the poll's screen stays whole.
  std::string WriteFromBroker(const std::string& name, const std::string& payload,
                              std::string& value) {
    if (std::string refusal = RefusalOf(name, payload); !refusal.empty()) return refusal;
    const int index = FindPoint(b_.points, name);
    const MapPoint& point = b_.points[static_cast<size_t>(index)];
    if (point.kind == PointKind::kBit) {
      // The other bits of the register are the device's: read them first.
      MapReadResult before = ReadMapPoints(ctx_, o_.connection, b_, {index}, {.announce = false});
      if (!before.read[static_cast<size_t>(index)])
        return BrokerFailureText(FailedReply(before, index));
    }
    auto cells = BrokerWriteCells(point, ctx_.registers, payload);
    if (!cells) return "out of range:" + PointRangeText(point);
    const std::vector<uint16_t> kept = PointCells(ctx_.registers, point);
    StorePointCells(ctx_.registers, point, *cells);
    const PointWrite w =
        SendPointCells(ctx_, o_.connection, point, {.announce = false, .reportTimeout = false});
    if (!w.acknowledged) {
      StorePointCells(ctx_.registers, point, kept);
      return BrokerFailureText(w.failure);
    }
    MapReadResult after = ReadMapPoints(ctx_, o_.connection, b_, {index}, {.announce = false});
    if (!after.read[static_cast<size_t>(index)])
      return "written, read back: " + BrokerFailureText(FailedReply(after, index));
    value = ScaledText(point, PointCells(ctx_.registers, point));
    return {};
  }

  Context& ctx_;
  MapBinding& b_;
  MapPollOptions o_;
  MapPollView view_;
  MapReadResult result_;  // of the last poll's requests
  std::string csvLine_;
  std::vector<PolledValue> published_;  // the last poll's values for the broker
  DeviceReading reading_;               // the last poll's, for the outputs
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
  const int everyMs = options->everyMs;
  const int64_t times = options->times;
  MapSource source(ctx, *binding, std::move(*options));
  PollSinks sinks = source.Sinks(csvPath);
  return RunPoll(ctx, source, sinks, everyMs, times);
}

}  // namespace quorvant
