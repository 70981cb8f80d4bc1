// The rows of collect's live screen: the devices with their counts and the
// chosen one highlighted, a page that holds it, the points of one device,
// and every row inside the window at 80x25 and 120x40.
#include "site/site_screen.h"

#include <gtest/gtest.h>

#include "shell/screen.h"

namespace quorvant {
namespace {

SiteFile Site(int devices) {
  SiteFile s;
  s.name = "plant";
  s.lines.push_back({.name = "bus1", .port = "/dev/ttyUSB0"});
  for (int i = 0; i < devices; ++i) {
    SiteDevice d;
    d.name = "meter" + std::to_string(i);
    d.serialLine = i == 0 ? -1 : 0;
    d.endpoint = {StreamKind::kPlain, "10.0.0.5", 502};
    d.unit = i + 1;
    d.points.resize(3);
    d.points[0].name = "voltage";
    d.points[0].unit = "V";
    d.points[1].name = "freq";
    d.points[2].name = "energy";
    s.devices.push_back(d);
  }
  return s;
}

TEST(SiteScreenRows, DevicesWithCountsAtEachSize) {
  MessageCatalog c;
  const SiteFile site = Site(3);
  SiteScreenView v{.site = &site, .totals = std::vector<DeviceTotals>(3), .outputs = "csv logs",
                   .seconds = 10.0, .selected = 1, .values = {}, .failures = {}};
  v.totals[0] = {.requests = 25, .replies = 20, .noAnswer = 5, .totalUs = 240'000,
                 .lastUs = 11'000, .state = DeviceState::kOk};
  v.totals[1].state = DeviceState::kDegraded;
  v.totals[1].checksum = 3;
  for (auto [width, height] : {std::pair{80, 25}, std::pair{120, 40}}) {
    int highlighted = -1;
    const auto rows = SiteScreenRows(v, c, width, height, highlighted);
    ASSERT_EQ(rows.size(), static_cast<size_t>(height));
    for (const std::string& row : rows) EXPECT_LT(Columns(row), width) << row;
    EXPECT_EQ(rows[0].rfind("plant   outputs: csv logs", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("Lines: bus1 ", 0), 0u) << rows[1];
    EXPECT_NE(rows[3].find("silent  exc  crc  bad"), std::string::npos) << rows[3];
    // meter0: 20 replies in 240 ms, 25 requests in 10 s, 5 without an answer.
    // The route is what gives way at 80 columns.
    EXPECT_NE(rows[4].find(width > 80 ? "10.0.0.5:502 tcp" : "10.0.0.5:502\u2026"),
              std::string::npos)
        << rows[4];
    EXPECT_NE(rows[5].find(" 0    0    3    0"), std::string::npos) << rows[5];  // checksum
    EXPECT_NE(rows[4].find("11.0"), std::string::npos) << rows[4];
    EXPECT_NE(rows[4].find("12.0"), std::string::npos) << rows[4];
    EXPECT_NE(rows[4].find("2.5"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("degraded"), std::string::npos) << rows[5];
    EXPECT_EQ(highlighted, 5);  // meter1, chosen
    EXPECT_EQ(rows.back().rfind("<Up>/<Down> device", 0), 0u);
  }
}

TEST(SiteScreenRows, APageHoldsTheChosenDeviceAndPointsShowTheirValues) {
  MessageCatalog c;
  const SiteFile site = Site(40);
  SiteScreenView v{.site = &site, .totals = std::vector<DeviceTotals>(40), .outputs = "",
                   .seconds = 1.0, .selected = 25, .values = {}, .failures = {}};
  int highlighted = -1;
  auto rows = SiteScreenRows(v, c, 80, 25, highlighted);
  // 20 device rows a page at 25 rows: the second page starts at meter20.
  EXPECT_EQ(rows[4].rfind("meter20 ", 0), 0u) << rows[4];
  EXPECT_EQ(highlighted, 9);
  EXPECT_EQ(rows[0], "plant   outputs: none");

  v.points = true;
  v.selected = 2;
  v.selectedPoint = 1;
  v.values = {"230.5", "", "7"};
  v.failures = {"", "exception 2", ""};
  rows = SiteScreenRows(v, c, 80, 25, highlighted);
  EXPECT_EQ(rows[0].rfind("meter2   bus1, unit 3   state ok", 0), 0u) << rows[0];
  EXPECT_EQ(rows[3], "voltage  230.5  V");
  EXPECT_EQ(rows[4].rfind("freq", 0), 0u);
  EXPECT_NE(rows[4].find("exception 2"), std::string::npos) << rows[4];
  EXPECT_EQ(highlighted, 4);
  EXPECT_EQ(rows.back().rfind("<Up>/<Down> point  <Esc> back", 0), 0u);
}

}  // namespace
}  // namespace quorvant
