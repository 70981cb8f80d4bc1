// The site file reader: a whole site read into its model, and a table of
// faulty files each refused with its line and nothing loaded.
#include "site/site_file.h"

#include <gtest/gtest.h>

#include "modbus/map/map_file.h"

namespace quorvant {
namespace {

// Serves as the map loader handed to ParseSiteFile, so no map file has to exist on disk. Any name
// but missing.csv yields the same two points: voltage leaves its rate empty and energy sets 5000.
// The refusal text comes back word for word as the detail of the kSit11 case below.
SiteMap LoadTestMap(const std::string& name) {
  if (name == "missing.csv") return {false, {}, "missing.csv: no such file"};
  MapFile f = ParseMapFile(
      "name,table,address,type,every\n"
      "voltage,hreg,1,u16,\n"
      "energy,hreg,10,u32,5000\n");
  return {true, std::move(f.points), {}};
}

SiteRead Read(const std::string& text) { return ParseSiteFile(text, "file", LoadTestMap); }

TEST(SiteFile, ReadsLinesDevicesAndOutputs) {
  const SiteRead r = Read(
      "# a site\n"
      "[site]\n"
      "name = plant1\n"
      "every = 2000              # ms\n"
      "shard = 2/3\n"
      "\n"
      "[line bus1]               ; the first line\n"
      "device = /dev/ttyUSB0\n"
      "baud = 19200\n"
      "format = 8n2\n"
      "framing = ascii\n"
      "timeout = 300\n"
      "gap = 5\n"
      "rs485 = on\n"
      "rts_before = 100\n"
      "echo = on\n"
      "[device meter1]\n"
      "line = bus1\n"
      "unit = 3\n"
      "map = em24.csv\n"
      "[device plc1]\n"
      "host = 127.0.0.1\n"
      "port = 1502\n"
      "protocol = tls\n"
      "unit = 0\n"
      "map = plc.csv\n"
      "every = 500\n"
      "retries = 2\n"
      "busy_wait = 50\n"
      "degrade_after = 5\n"
      "degrade_every = 20000\n"
      "single_connection = on\n"
      "map_gap = 0\n"
      "[csv]\n"
      "folder = out#1\n"
      "[mqtt]\n"
      "set = on\n");
  // The streamed text is evaluated only when the assertion fails, so errors[0] is not touched on
  // an empty list.
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].line << " " << r.errors[0].detail;
  const SiteFile& s = r.site;
  EXPECT_EQ(s.name, "plant1");
  // The shard is K/N with K counted from 1, so 2/3 is the second of three.
  EXPECT_EQ(s.shardIndex, 2);
  EXPECT_EQ(s.shardCount, 3);
  ASSERT_EQ(s.lines.size(), 1u);
  const SiteLine& l = s.lines[0];
  EXPECT_EQ(l.port, "/dev/ttyUSB0");
  // The index counts from 0 through the accepted rates: 1200, 2400, 4800, 9600, 19200 gives 4.
  EXPECT_EQ(l.baudRateIndex, 4);
  EXPECT_EQ(l.dataBits, 8);
  EXPECT_EQ(l.parityIndex, 1);  // n
  EXPECT_EQ(l.stopBits, 2);
  EXPECT_EQ(l.framing, Framing::kAscii);
  EXPECT_EQ(l.timeoutMs, 300);
  EXPECT_EQ(l.gapMs, 5);
  EXPECT_TRUE(l.rs485);
  // This key is in microseconds, while timeout and gap above are in milliseconds.
  EXPECT_EQ(l.rtsBeforeUs, 100);
  EXPECT_TRUE(l.echo);
  ASSERT_EQ(s.devices.size(), 2u);
  const SiteDevice& m = s.devices[0];
  // The name bus1 has been resolved to an index into the site's lines. 0 is a real line, so
  // Serial() is the way to tell a serial device from one with a host.
  EXPECT_EQ(m.serialLine, 0);
  EXPECT_EQ(m.unit, 3);
  EXPECT_EQ(m.everyMs, 2000);  // the site's
  EXPECT_EQ(m.points.size(), 2u);
  // voltage has no rate of its own and follows the device, which took 2000 from the site; energy
  // keeps its 5000. RateGroupsOf would therefore make two groups of this device.
  EXPECT_EQ(m.RateOf(m.points[0]), 2000);
  EXPECT_EQ(m.RateOf(m.points[1]), 5000);
  const SiteDevice& p = s.devices[1];
  EXPECT_FALSE(p.Serial());
  EXPECT_EQ(p.endpoint.host, "127.0.0.1");
  EXPECT_EQ(p.endpoint.port, 1502);
  EXPECT_EQ(p.endpoint.kind, StreamKind::kTls);
  // Unit 0 is accepted for a device with a host; on a serial line it is refused, as the table of
  // faults below shows.
  EXPECT_EQ(p.unit, 0);
  EXPECT_EQ(p.everyMs, 500);
  EXPECT_EQ(p.retries, 2);
  EXPECT_EQ(p.busyWaitMs, 50);
  EXPECT_EQ(p.degradeAfter, 5);
  EXPECT_EQ(p.degradeEveryMs, 20000);
  EXPECT_TRUE(p.singleConnection);
  EXPECT_EQ(p.limits.gap, 0);
  EXPECT_EQ(s.outputs.csvFolder, "out#1");  // "#" without a blank before it is text
  EXPECT_TRUE(s.outputs.mqtt);
  EXPECT_TRUE(s.outputs.mqttSet);
  // The section gives no prefix, so the site's name is used, and MqttSink would publish meter1
  // under plant1/meter1.
  EXPECT_EQ(s.outputs.mqttPrefix, "plant1");
}

TEST(SiteFile, EveryFaultIsSaidAtItsLineAndNothingLoads) {
  const std::string bus = "[line bus1]\ndevice = /dev/ttyS0\n";  // lines 1-2
  struct Case {
    std::string text;
    int line;
    MessageId what;
    // Compared whole. For a repeat it also holds the line of the first use, as in "every (2)".
    std::string detail;
  } cases[] = {
      {"[plant]\nx = 1\n", 1, kSit01, "plant"},
      {"[site]\nname = a\ncolour = red\n", 3, kSit02, "colour"},
      {"every = 5\n[site]\n", 1, kSit02, "every"},
      {"[site\n", 1, kSit03, ""},
      {"[site]\njust words\n", 2, kSit03, ""},
      {"[site]\n = 4\n", 2, kSit03, ""},
      {"[site]\n[site]\n", 2, kSit04, "site (1)"},
      {"[site]\nevery = 1\n", 2, kSit06, "every: 10-86400000"},
      {"[site]\nevery = 100\nevery = 200\n", 3, kSit05, "every (2)"},
      {bus + "baud = 9601\n", 3, kSit06, "baud: 1200 2400 4800 9600 19200 38400 57600 115200"},
      {bus + "format = 9x1\n", 3, kSit06, "format: 7-8, n e o, 1-2 (8e1)"},
      {bus + "rs485 = yes\n", 3, kSit06, "rs485: on off"},
      {"[line bus1]\nbaud = 9600\n", 1, kSit12, "bus1"},
      {bus + "[line bus2]\ndevice = /dev/ttyS0\n", 3, kSit10, "/dev/ttyS0 (bus1, 1)"},
      {bus + "[device m]\nunit = 1\nmap = m.csv\n", 3, kSit07, "m"},
      {bus + "[device m]\nline = bus2\nmap = m.csv\n", 4, kSit09, "bus2"},
      {bus + "[device m]\nline = bus1\nhost = h\nmap = m.csv\n", 5, kSit08, ""},
      {bus + "[device m]\nline = bus1\nport = 502\nmap = m.csv\n", 5, kSit08, ""},
      {bus + "[device m]\nline = bus1\nunit = 0\nmap = m.csv\n", 5, kSit06, "unit: 1-247"},
      {"[device m]\nhost = h\nunit = 256\nmap = m.csv\n", 3, kSit06, "unit: 0-255"},
      {"[device m]\nhost = h\nprotocol = udp\nmap = m.csv\n", 3, kSit06,
       "protocol: tcp tls rtu ascii"},
      {"[device m]\nhost = h\n", 1, kSit13, "m"},
      {"[device m]\nhost = h\nmap = missing.csv\n", 3, kSit11, "missing.csv: no such file"},
      {"[device m!]\nhost = h\n", 1, kSit18, "m!"},
      {"[csv]\n", 1, kSit06, "folder"},
      {"[json]\n", 1, kSit06, "file"},
      {"[prometheus]\nport = 9502\n", 2, kSit02, "port"},
      {"[influx]\nurl = http://h\nbatch = 0\n", 3, kSit06, "batch: 1-100000"},
      {"[influx]\nflush_ms = soon\n", 2, kSit06, "flush_ms: 0-3600000"},
      {"[influx]\nspool_mb = -1\n", 2, kSit06, "spool_mb: 0-100000"},
      {"[influx]\ntoken = t\n", 2, kSit02, "token"},
      {"[site]\nshard = 4/3\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nshard = 0/3\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nshard = 1/1025\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nshard = 1/\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nshard = 1 / 3\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nshard = 3\n", 2, kSit06, "shard: K/N, 1 <= K <= N <= 1024"},
      {"[site]\nname = a\x01\n", 2, kSit16, ""},
  };
  for (const Case& c : cases) {
    const SiteRead r = Read(c.text);
    ASSERT_FALSE(r.errors.empty()) << c.text;
    // Only the first fault is compared; a case may raise others after it.
    EXPECT_EQ(r.errors[0].line, c.line) << c.text;
    EXPECT_EQ(r.errors[0].what, c.what) << c.text;
    EXPECT_EQ(r.errors[0].detail, c.detail) << c.text;
    // One fault empties the whole site: the cases built on bus hold a valid line section, and it
    // must not be loaded either.
    EXPECT_TRUE(r.site.devices.empty() && r.site.lines.empty()) << c.text;
  }
}

// The outputs that take readings: the keys given, the others left to the
// settings (empty or negative).
TEST(SiteFile, ReadsReadingOutputs) {
  const SiteRead r = Read(
      "[prometheus]\nlisten = 127.0.0.1:9600\n"
      "[influx]\ndatabase = plant\nbatch = 10\nspool_mb = 0\n"
      "[json]\nfile = out/site\n");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].line << " " << r.errors[0].detail;
  const SiteOutputs& o = r.site.outputs;
  EXPECT_TRUE(o.prometheus);
  EXPECT_EQ(o.prometheusListen, "127.0.0.1:9600");
  EXPECT_TRUE(o.influx);
  // Empty marks a key not given, and SiteOutputSettings then keeps the settings' url.
  EXPECT_EQ(o.influxUrl, "");
  EXPECT_EQ(o.influxDatabase, "plant");
  EXPECT_EQ(o.influxBatch, 10);
  // Numbers use -1 for a key not given, because 0 is a value a site may ask for: the spool_mb = 0
  // checked next replaces the settings' number, while -1 leaves it alone.
  EXPECT_EQ(o.influxFlushMs, -1);
  EXPECT_EQ(o.influxSpoolMb, 0);
  EXPECT_EQ(o.jsonFile, "out/site");
  const SiteRead none = Read("[site]\n");
  // The section alone switches an output on, so a site without it gets no sink from
  // MakeSiteReadingSinks.
  EXPECT_FALSE(none.site.outputs.prometheus || none.site.outputs.influx);
}

// Faults of several lines are all said, in the file's order.
TEST(SiteFile, SaysEveryFaultByLine) {
  const SiteRead r = Read("[site]\nevery = x\n[device a]\nmap = m.csv\n[nope]\n");
  // The exact count shows both that reading goes on after a fault and that none of the three
  // brings a second one with it.
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].line, 2);
  EXPECT_EQ(r.errors[1].line, 3);  // no route
  EXPECT_EQ(r.errors[2].line, 5);
}

}  // namespace
}  // namespace quorvant
