// The site's outputs as sinks of the collector: a csv file a device a day,
// and the broker with a topic a point. Each takes the events on the
// caller's thread, as the console lines do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "site/collector.h"

namespace quorvant {

// FOLDER/DEVICE-YYYY-MM-DD.csv, by the day of each group's start: a header
// "time,POINT,...,not read" when the file is new, then a line a polled
// group, appended whole (the points not in the group empty, the points not
// read named with why in the last column). A file that cannot be written is
// said once until a line is written again; the collecting goes on.
std::unique_ptr<CollectorSink> MakeSiteCsvSink(Context& ctx, const SiteFile& site,
                                               std::string folder);

// The broker: each value read published to PREFIX/DEVICE/NAME, only those
// that changed and everything once a minute, with the settings' QoS and
// retain flag; the session connected with the settings when it is off.
// With `set = on` the requests on PREFIX/DEVICE/NAME/set go to `collector`
// (what needs no exchange refused at once), the value read back published
// and a refusal sent to NAME/error.
std::unique_ptr<CollectorSink> MakeSiteMqttSink(Context& ctx, const SiteFile& site,
                                                Collector& collector);

// The outputs that take readings (outputs/reading.h) and run as the poll's
// do: the scrape endpoint of [prometheus], the writes to InfluxDB of
// [influx] and the JSON lines of [json] file, for each such section of the
// site; each key the site leaves out is the settings' one. One reading a
// polled group: the device's name, tagged with its route and unit.
std::vector<std::unique_ptr<CollectorSink>> MakeSiteReadingSinks(Context& ctx,
                                                                 const SiteFile& site);

// The sinks of a collect, each told every event in turn.
class SinkList : public CollectorSink {
 public:
  void Add(std::unique_ptr<CollectorSink> sink) { sinks_.push_back(std::move(sink)); }
  bool Open() override;
  void Polled(const SiteDevice& device, const PolledGroup& group) override;
  void StateChanged(const SiteDevice& device, const StateChange& change) override;
  void LineRefused(const SiteLine& line) override;
  void Waiting() override;
  void Reloaded(const SiteFile& site) override;
  void Finish() override;

 private:
  std::vector<std::unique_ptr<CollectorSink>> sinks_;
};

}  // namespace quorvant
