// The site file: the serial lines of a site and the devices on them or on
// the network, each with its register map, rates, retries and the outputs
// the collector feeds. An INI file ("#" and ";" start a comment, at the
// start of a line or after a blank). A file with any fault gives no site,
// only its faults, each with the line of the file it lies on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/link/network.h"
#include "modbus/map/map_plan.h"
#include "modbus/map/map_point.h"
#include "modbus/wire/codec.h"
#include "shell/message_ids.h"

namespace quorvant {

constexpr size_t kMaxSiteFileBytes = 1 << 20;
constexpr size_t kMaxSiteLineLength = 4096;
constexpr int kMaxSiteLines = 64;
constexpr int kMaxSiteDevices = 512;
constexpr int kDefaultSiteEveryMs = 1000;
constexpr int kMaxSiteShards = 1024;

// A serial line: its port and settings, shared by its devices one request
// at a time.
struct SiteLine {
  std::string name;
  int line = 0;  // of the file, its section header
  std::string port;
  int baudRateIndex = 3;  // into kBaudRates: 9600
  int dataBits = 8;
  int parityIndex = 0;  // into kParityLetters: e
  int stopBits = 1;
  Framing framing = Framing::kRtu;
  int timeoutMs = 0;  // 0: the timing setting's timeout
  int gapMs = 0;      // quiet beyond 3.5 characters between frames
  bool rs485 = false;
  int rtsBeforeUs = 0, rtsAfterUs = 0;
  bool echo = false;  // the adapter echoes what is sent
};

struct SiteDevice {
  std::string name;
  int line = 0;         // of the file, its section header
  int serialLine = -1;  // index into SiteFile::lines; -1: a network device
  Endpoint endpoint;    // a network device: host, port, plain or TLS
  Framing framing = Framing::kTcp;  // a network device's (rtu, ascii over TCP)
  int unit = 1;
  std::string mapName;  // as written
  std::vector<MapPoint> points;
  PlanLimits limits;
  int everyMs = kDefaultSiteEveryMs;  // the rate of a point without its own
  int retries = 1;
  int busyWaitMs = 100;
  int degradeAfter = 3;
  int degradeEveryMs = 10000;
  bool singleConnection = false;
  int timeoutMs = 0;  // 0: the line's, else the timing setting's

  bool Serial() const { return serialLine >= 0; }
  int RateOf(const MapPoint& p) const { return p.everyMs > 0 ? p.everyMs : everyMs; }
};

struct SiteOutputs {
  std::string csvFolder;  // empty: no csv files
  bool mqtt = false;
  std::string mqttPrefix;  // default: the site's name
  bool mqttSet = false;    // take writes to rw points from PREFIX/DEVICE/NAME/set
  // [prometheus] and [influx]: the keys the site gives, each over the
  // settings' key of that name; an empty text or a negative number is one
  // not given.
  bool prometheus = false;
  std::string prometheusListen;
  bool influx = false;
  std::string influxUrl, influxDatabase, influxUsername, influxPasswordFile;
  int influxBatch = -1, influxFlushMs = -1, influxSpoolMb = -1;
  std::string jsonFile;  // [json] file: a JSON line a polled group; empty: none
};

struct SiteFile {
  std::string name;
  int everyMs = kDefaultSiteEveryMs;
  int shardIndex = 0, shardCount = 0;  // shard K/N; 0/0: every device
  std::vector<SiteLine> lines;
  std::vector<SiteDevice> devices;
  SiteOutputs outputs;
};

// A fault: the catalog text `what`, then `detail`.
struct SiteError {
  int line = 0;  // counted from 1
  MessageId what{};
  std::string detail;
};

// What loading a map gave: its points, or why it did not load (a text of
// its own, with the map's line where it has one).
struct SiteMap {
  bool loaded = false;
  std::vector<MapPoint> points;
  std::string why;
};
using SiteMapLoader = std::function<SiteMap(const std::string& name)>;

struct SiteRead {
  SiteFile site;                  // empty when there is any error
  std::vector<SiteError> errors;  // by line
};

// `name`: the site's name when [site] gives none (the file's).
SiteRead ParseSiteFile(std::string_view bytes, const std::string& name,
                       const SiteMapLoader& loadMap);

}  // namespace quorvant
