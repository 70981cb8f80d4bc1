// The csv files and the broker of a site.
#include "site/site_outputs.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "modbus/commands/poll_screen.h"
#include "modbus/map/map_cmds.h"
#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "mqtt/poll_publisher.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/foreign_text.h"
#include "values/value_params.h"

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
    const MqttPollWords words{
        .json = false, .changes = true, .set = site_.outputs.mqttSet, .periodMs = 1000};
    for (const SiteDevice& d : site_.devices) {
      auto publisher = StartPublisher(ctx_, site_.outputs.mqttPrefix + "/" + d.name, words);
      if (!publisher) {
        Finish();
        return false;
      }
      publishers_.push_back(std::move(*publisher));
    }
    return true;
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
    publishers_[static_cast<size_t>(group.device)].Publish(group.start, values,
                                                           ctx_.clock.MonotonicMs());
  }

  // The write requests that came, each to its device's queue or refused.
  void Waiting() override {
    if (!site_.outputs.mqttSet) return;
    if (auto refused = ctx_.mqtt.TakeRefusal()) SayRefusedSubscription(ctx_, *refused);
    while (auto m = ctx_.mqtt.TakeReceived()) {
      for (size_t i = 0; i < publishers_.size(); ++i) {
        auto name = SetTopicName(m->topic, publishers_[i].Base());
        if (!name) continue;
        // An empty retained message only clears one the broker kept; a kept
        // request would be taken again at every start.
        if (m->retain && m->payload.empty()) break;
        std::string refusal =
            m->retain ? "retained write requests are not taken"
                      : BrokerWriteRefusal(site_.devices[i].points, *cells_, *name, m->payload);
        if (refusal.empty())
          refusal = collector_.QueueWrite(static_cast<int>(i), *name, m->payload).value_or("");
        if (!refusal.empty()) publishers_[i].PublishError(*name, refusal);
        break;
      }
    }
  }

  void Written(const SiteDevice&, const PointWritten& w) override {
    PollPublisher& publisher = publishers_[static_cast<size_t>(w.device)];
    if (w.refusal.empty())
      publisher.PublishValue(ctx_.clock.Now(), w.name, w.value);
    else
      publisher.PublishError(w.name, w.refusal);
  }

  void Finish() override {
    if (!site_.outputs.mqttSet) return;
    for (const PollPublisher& p : publishers_) StopPollPublisher(ctx_, p);
    publishers_.clear();
  }

 private:
  Context& ctx_;
  const SiteFile& site_;
  Collector& collector_;
  std::vector<PollPublisher> publishers_;  // a device each
  // Where the range of a payload is checked before it is queued (the
  // devices' own cells are their threads').
  std::unique_ptr<RegisterBuffer> cells_ = std::make_unique<RegisterBuffer>();
};

}  // namespace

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

void SinkList::Finish() {
  for (auto& s : sinks_) s->Finish();
}

}  // namespace quorvant
