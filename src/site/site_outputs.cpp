// The csv files and the broker of a site.
#include "site/site_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "modbus/commands/poll_screen.h"
#include "modbus/commands/poll_sinks.h"
#include "modbus/map/map_cmds.h"
#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "mqtt/poll_publisher.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/foreign_text.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The csv file's last column: the points of a group not read, and why. No
// point's name holds a blank, so it names none.
constexpr const char* kNotReadColumn = "not read";

std::string DayText(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

class CsvFilesSink : public CollectorSink {
 public:
  CsvFilesSink(Context& ctx, const SiteFile& site, std::string folder)
      : ctx_(ctx), folder_(std::move(folder)), failing_(site.devices.size(), false) {}

  // The folder is made when it is missing; one that cannot be made stops
  // the collect before it starts.
  bool Open() override {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (!error && std::filesystem::is_directory(folder_, error)) return true;
    Say(ctx_, kSit60, ShownText(folder_) + ": " + error.message());
    return false;
  }

  void Polled(const SiteDevice& device, const PolledGroup& group) override {
    const std::string path = folder_ + "/" + device.name + "-" + DayText(group.start) + ".csv";
    std::string text;
    if (PathMissing(path)) text = Header(device) + std::string(kFileLineEnd);
    text += Line(device, group) + std::string(kFileLineEnd);
    const WriteOutcome written = AppendToFile(path, text);
    const size_t i = static_cast<size_t>(group.device);
    if (written.ok()) {
      failing_[i] = false;
    } else if (!failing_[i]) {
      failing_[i] = true;
      Say(ctx_, kPol24, ShownText(path) + ": " + ErrorText(written.error));
    }
  }

  void Reloaded(const SiteFile& site) override { failing_.assign(site.devices.size(), false); }

 private:
  static std::string Header(const SiteDevice& device) {
    std::string header = "time";
    for (const MapPoint& p : device.points) header += "," + p.name;
    return header + "," + kNotReadColumn;
  }

  // The values as they came (foreign text guarded), an empty field for a
  // point not in the group or not read.
  std::string Line(const SiteDevice& device, const PolledGroup& group) const {
    std::vector<const std::string*> value(device.points.size(), nullptr);
    std::string notRead;
    for (size_t k = 0; k < group.points.size(); ++k) {
      const size_t i = static_cast<size_t>(group.points[k]);
      if (group.failed[k]) {
        if (!notRead.empty()) notRead += "; ";
        notRead += device.points[i].name + '=' + FailureWord(*group.failed[k], ctx_.catalog);
      } else {
        value[i] = &group.values[k];
      }
    }
    std::string line = IsoLocalTime(group.start);
    for (size_t i = 0; i < device.points.size(); ++i) {
      line += ',';
      if (value[i] == nullptr) continue;
      line += CsvField(*value[i], device.points[i].kind == PointKind::kText ? CsvText::kForeign
                                                                            : CsvText::kNumber);
    }
    return line + "," + CsvField(notRead);
  }

  Context& ctx_;
  std::string folder_;
  std::vector<bool> failing_;  // a device whose file could not be written
};

class MqttSink : public CollectorSink {
 public:
  MqttSink(Context& ctx, const SiteFile& site, Collector& collector)
      : ctx_(ctx), site_(site), collector_(collector) {}

  bool Open() override {
    prefix_ = site_.outputs.mqttPrefix;
    set_ = site_.outputs.mqttSet;
    for (const SiteDevice& d : site_.devices) {
      auto publisher = StartPublisher(ctx_, prefix_ + "/" + d.name, Words());
      if (!publisher) {
        Finish();
        return false;
      }
      publishers_.push_back(std::move(*publisher));
      names_.push_back(d.name);
    }
    return true;
  }

  // A device that stays keeps its publisher (what it sent), under the
  // prefix and set of the start; the session is the same. One removed is
  // dropped without a word to the broker.
  void Reloaded(const SiteFile& site) override {
    std::vector<PollPublisher> publishers;
    std::vector<std::string> names;
    for (const SiteDevice& d : site.devices) {
      const auto old = std::find(names_.begin(), names_.end(), d.name);
      if (old != names_.end()) {
        publishers.push_back(std::move(publishers_[static_cast<size_t>(old - names_.begin())]));
      } else if (auto publisher = StartPublisher(ctx_, prefix_ + "/" + d.name, Words())) {
        publishers.push_back(std::move(*publisher));
      } else {
        continue;
      }
      names.push_back(d.name);
    }
    publishers_ = std::move(publishers);
    names_ = std::move(names);
  }

  void Polled(const SiteDevice& device, const PolledGroup& group) override {
    std::vector<PolledValue> values;
    for (size_t k = 0; k < group.points.size(); ++k) {
      const MapPoint& p = device.points[static_cast<size_t>(group.points[k])];
      if (group.failed[k])
        values.push_back({p.name, BrokerFailureText(*group.failed[k]), true});
      else
        values.push_back({p.name, group.values[k], false});
    }
    const auto at = std::find(names_.begin(), names_.end(), device.name);
    if (at == names_.end()) return;
    publishers_[static_cast<size_t>(at - names_.begin())].Publish(group.start, values,
                                                                  ctx_.clock.MonotonicMs());
  }

  // The write requests that came, each to its device's queue or refused.
  void Waiting() override {
    if (!set_) return;
    if (auto refused = ctx_.mqtt.TakeRefusal()) SayRefusedSubscription(ctx_, *refused);
    while (auto m = ctx_.mqtt.TakeReceived()) {
      for (size_t i = 0; i < publishers_.size(); ++i) {
        auto name = SetTopicName(m->topic, publishers_[i].Base());
        if (!name) continue;
        // An empty retained message only clears one the broker kept; a kept
        // request would be taken again at every start.
        if (m->retain && m->payload.empty()) break;
        // The device by its name in the site as it is now (after a reload too).
        const auto& devices = site_.devices;
        const auto d = std::find_if(devices.begin(), devices.end(),
                                    [&](const SiteDevice& s) { return s.name == names_[i]; });
        if (d == devices.end()) break;
        std::string refusal =
            m->retain ? "retained write requests are not taken"
                      : BrokerWriteRefusal(d->points, *cells_, *name, m->payload);
        if (refusal.empty())
          refusal = collector_.QueueWrite(static_cast<int>(d - devices.begin()), *name, m->payload)
                        .value_or("");
        if (!refusal.empty()) publishers_[i].PublishError(*name, refusal);
        break;
      }
    }
  }

  void Written(const SiteDevice& device, const PointWritten& w) override {
    const auto at = std::find(names_.begin(), names_.end(), device.name);
    if (at == names_.end()) return;
    PollPublisher& publisher = publishers_[static_cast<size_t>(at - names_.begin())];
    if (w.refusal.empty())
      publisher.PublishValue(ctx_.clock.Now(), w.name, w.value);
    else
      publisher.PublishError(w.name, w.refusal);
  }

  void Finish() override {
    if (!set_) return;
    for (const PollPublisher& p : publishers_) StopPollPublisher(ctx_, p);
    publishers_.clear();
  }

 private:
  MqttPollWords Words() const {
    return {.json = false, .changes = true, .set = set_, .periodMs = 1000};
  }
  Context& ctx_;
  const SiteFile& site_;
  Collector& collector_;
  std::string prefix_;
  bool set_ = false;
  std::vector<PollPublisher> publishers_;  // a device each
  std::vector<std::string> names_;         // of their devices
  // Where the range of a payload is checked before it is queued (the
  // devices' own cells are their threads').
  std::unique_ptr<RegisterBuffer> cells_ = std::make_unique<RegisterBuffer>();
};

// Where a device is reached, as its readings are tagged: the serial line's
// name, or HOST:PORT.
std::string RouteOf(const SiteFile& site, const SiteDevice& d) {
  if (d.Serial()) return site.lines[static_cast<size_t>(d.serialLine)].name;
  return d.endpoint.host + ":" + std::to_string(d.endpoint.port);
}

// An output of the poll fed by the collector: each polled group becomes
// the reading its function gives, on the collector's draining thread. The
// site's keys stand in for the settings' while the output opens, the only
// time it reads them.
class ReadingSink : public CollectorSink {
 public:
  using Make = std::function<std::unique_ptr<PollSink>(Context&, ReadingOfPoll)>;
  ReadingSink(Context& ctx, const SiteFile& site, OutputSettings settings, const Make& make)
      : ctx_(ctx), site_(&site), settings_(std::move(settings)),
        sink_(make(ctx, [this](const PolledEvent&) { return current_; })) {}

  bool Open() override {
    std::swap(ctx_.settings.outputs, settings_);
    const bool opened = sink_->Open();
    std::swap(ctx_.settings.outputs, settings_);
    if (opened) sink_->Start();
    return opened;
  }

  void Polled(const SiteDevice& device, const PolledGroup& group) override {
    current_ = ReadingOf(device, group);
    const PollReply none{};
    const std::string line;
    sink_->Polled(PolledEvent{group.start, none, line});
  }

  void Waiting() override { sink_->Waiting(); }
  void Reloaded(const SiteFile& site) override { site_ = &site; }
  void Finish() override { sink_->Finish(); }

 private:
  DeviceReading ReadingOf(const SiteDevice& device, const PolledGroup& group) const {
    DeviceReading r;
    r.device = device.name;
    r.at = group.start;
    r.tags = {{"route", RouteOf(*site_, device)}, {"unit", std::to_string(device.unit)}};
    bool anyFailed = false;
    for (size_t k = 0; k < group.points.size(); ++k) {
      const MapPoint& m = device.points[static_cast<size_t>(group.points[k])];
      PointReading p;
      p.name = m.name;
      p.unit = m.unit;
      if (group.failed[k]) {
        p.failure = FailureWord(*group.failed[k], ctx_.catalog);
        // The group's requests are not told apart here: its first failure
        // stands for them.
        if (!anyFailed) r.requests.push_back(OutcomeOf(*group.failed[k]));
        anyFailed = true;
      } else {
        p.text = group.values[k];
        if (m.kind != PointKind::kText) {
          const long double n = ReadReal(p.text, NAN);
          if (!std::isnan(n)) p.number = static_cast<double>(n);
        }
      }
      r.points.push_back(std::move(p));
    }
    if (!anyFailed) r.requests.push_back({RequestResult::kOk});
    return r;
  }

  Context& ctx_;
  const SiteFile* site_;  // as it is now, after a reload too
  OutputSettings settings_;
  DeviceReading current_;
  std::unique_ptr<PollSink> sink_;
};

// The settings' sections under the site's keys.
OutputSettings SiteOutputSettings(const OutputSettings& settings, const SiteOutputs& o) {
  OutputSettings s = settings;
  const auto text = [](std::string& into, const std::string& site) {
    if (!site.empty()) into = site;
  };
  const auto number = [](int& into, int site) {
    if (site >= 0) into = site;
  };
  text(s.prometheusListen, o.prometheusListen);
  text(s.influx.url, o.influxUrl);
  text(s.influx.database, o.influxDatabase);
  text(s.influx.username, o.influxUsername);
  text(s.influx.passwordFile, o.influxPasswordFile);
  number(s.influx.batch, o.influxBatch);
  number(s.influx.flushMs, o.influxFlushMs);
  number(s.influx.spoolMb, o.influxSpoolMb);
  return s;
}

}  // namespace

std::vector<std::unique_ptr<CollectorSink>> MakeSiteReadingSinks(Context& ctx,
                                                                 const SiteFile& site) {
  const OutputSettings settings = SiteOutputSettings(ctx.settings.outputs, site.outputs);
  std::vector<std::unique_ptr<CollectorSink>> sinks;
  if (site.outputs.prometheus)
    sinks.push_back(std::make_unique<ReadingSink>(ctx, site, settings, MakePrometheusSink));
  if (site.outputs.influx)
    sinks.push_back(std::make_unique<ReadingSink>(ctx, site, settings, MakeInfluxSink));
  if (!site.outputs.jsonFile.empty()) {
    const std::string path = FilePathFor(ctx, site.outputs.jsonFile, ".ndjson");
    sinks.push_back(std::make_unique<ReadingSink>(
        ctx, site, settings, [path](Context& c, ReadingOfPoll reading) {
          return MakeJsonLinesSink(c, std::move(reading), path);
        }));
  }
  return sinks;
}

std::unique_ptr<CollectorSink> MakeSiteCsvSink(Context& ctx, const SiteFile& site,
                                               std::string folder) {
  return std::make_unique<CsvFilesSink>(ctx, site, std::move(folder));
}

std::unique_ptr<CollectorSink> MakeSiteMqttSink(Context& ctx, const SiteFile& site,
                                                Collector& collector) {
  return std::make_unique<MqttSink>(ctx, site, collector);
}

bool SinkList::Open() {
  for (size_t i = 0; i < sinks_.size(); ++i)
    if (!sinks_[i]->Open()) {
      // What the others opened is given back.
      for (size_t k = 0; k < i; ++k) sinks_[k]->Finish();
      return false;
    }
  return true;
}

void SinkList::Polled(const SiteDevice& device, const PolledGroup& group) {
  for (auto& s : sinks_) s->Polled(device, group);
}

void SinkList::StateChanged(const SiteDevice& device, const StateChange& change) {
  for (auto& s : sinks_) s->StateChanged(device, change);
}

void SinkList::LineRefused(const SiteLine& line) {
  for (auto& s : sinks_) s->LineRefused(line);
}

void SinkList::Waiting() {
  for (auto& s : sinks_) s->Waiting();
}

void SinkList::Reloaded(const SiteFile& site) {
  for (auto& s : sinks_) s->Reloaded(site);
}

void SinkList::Finish() {
  for (auto& s : sinks_) s->Finish();
}

}  // namespace quorvant
