// The rows of collect's live screen and the sink that draws them.
#include "site/site_screen.h"

#include <algorithm>
#include <cstdio>

#include "modbus/commands/poll_screen.h"
#include "modbus/map/map_cmds.h"
#include "mqtt/mqtt_cmd.h"
#include "shell/screen.h"
#include "site/site_cmds.h"
#include "site/site_plan.h"
#include "site/site_state.h"
#include "values/foreign_text.h"

namespace quorvant {

namespace {

// Unforced draws lie at least 200 ms apart. A change that comes sooner is not lost: it waits in
// dirty_ for a later call of Draw.
constexpr int64_t kDrawEveryUs = 200'000;
constexpr int kTopRows = 4;  // the title, the lines, a blank, the column heads

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The loop runs one step past the last character so that the final word is pushed too. Empty words
// are kept: "a||b" gives three words and an empty text gives one, so a blank column head still
// holds its place.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> words;
  size_t from = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == at) {
      words.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  return words;
}

// The page of `count` rows, `room` at a time, that holds `selected`: its
// first row.
int PageStart(int selected, int room) { return selected / std::max(1, room) * std::max(1, room); }

// Makes kTopRows rows and then one page of devices. The catalog's column heads are the table's
// first row, so they are aligned together with the cells below them.
std::vector<std::string> DeviceRows(const SiteScreenView& v, const MessageCatalog& catalog,
                                    int width, int room, int& highlighted) {
  const SiteFile& s = *v.site;
  std::vector<std::string> rows;
  rows.push_back(ShownText(s.name) + "   " + catalog.Text(kSvc02) +
                 (v.outputs.empty() ? catalog.Text(kSvc03) : v.outputs));
  std::string lines;
  for (size_t l = 0; l < s.lines.size(); ++l)
    lines += (l > 0 ? ", " : "") + s.lines[l].name + " " +
             Fixed(100 * LineLoad(s, static_cast<int>(l))) + " %";
  rows.push_back(catalog.Text(kSvc01) + (lines.empty() ? catalog.Text(kSvc03) : lines));
  rows.push_back({});
  std::vector<std::vector<std::string>> table{Split(catalog.Text(kSvc04), '|')};
  // Pages start at multiples of `room`: with 40 devices, room 20 and device 25 chosen, first is 25
  // / 20 * 20 = 20 and last is 40. The highlighted row is then 25 - 20 + 4 = 9.
  const int first = PageStart(v.selected, room);
  const int last = std::min<int>(static_cast<int>(s.devices.size()), first + room);
  for (int i = first; i < last; ++i) {
    const SiteDevice& d = s.devices[static_cast<size_t>(i)];
    // The totals may be fewer than the devices; a device without an entry is shown with default
    // counts instead of reading past the end.
    const DeviceTotals t = static_cast<size_t>(i) < v.totals.size()
                               ? v.totals[static_cast<size_t>(i)]
                               : DeviceTotals{};
    // Ten cells, in the order of the heads and of the flags given to AlignRows below. The mean
    // counts replies only: 240'000 us over 20 replies is 12.0 ms. Both divisions are guarded, so a
    // device without replies and a collect at second 0 show 0.0.
    table.push_back({d.name, RouteText(s, d), StateWord(t.state), Fixed(t.lastUs / 1000.0),
                     Fixed(t.replies > 0 ? t.totalUs / 1000.0 / t.replies : 0),
                     Fixed(v.seconds > 0 ? t.requests / v.seconds : 0), std::to_string(t.noAnswer),
                     std::to_string(t.exceptions), std::to_string(t.checksum),
                     std::to_string(t.malformed)});
  }
  for (const std::string& row : AlignRows(
           table, {false, false, false, true, true, true, true, true, true, true}, width - 1))
    rows.push_back(row);
  highlighted = v.selected - first + kTopRows;
  return rows;
}

// `selected` must be a valid index here; SiteScreenRows comes this way only when the site has
// devices.
std::vector<std::string> PointRows(const SiteScreenView& v, const MessageCatalog& catalog,
                                   int width, int room, int& highlighted) {
  const SiteFile& s = *v.site;
  const SiteDevice& d = s.devices[static_cast<size_t>(v.selected)];
  const DeviceTotals t = static_cast<size_t>(v.selected) < v.totals.size()
                             ? v.totals[static_cast<size_t>(v.selected)]
                             : DeviceTotals{};
  std::vector<std::string> rows;
  rows.push_back(d.name + "   " + RouteText(s, d) + ", unit " + std::to_string(d.unit) + "   " +
                 catalog.Text(kSit37) + StateWord(t.state));
  rows.push_back(std::to_string(t.cycles) + catalog.Text(kSit38) + std::to_string(t.Errors()) +
                 catalog.Text(kSit39) + Fixed(t.replies > 0 ? t.totalUs / 1000.0 / t.replies : 0) +
                 " ms");
  rows.push_back({});
  std::vector<std::vector<std::string>> table;
  // Three rows stand above the points, one fewer than above the devices, so a page holds room + 1
  // of them. At height 25 that is 21 points, and point 21 begins the second page.
  const int first = PageStart(v.selectedPoint, room + 1);
  const int last = std::min<int>(static_cast<int>(d.points.size()), first + room + 1);
  for (int i = first; i < last; ++i) {
    const MapPoint& p = d.points[static_cast<size_t>(i)];
    const size_t k = static_cast<size_t>(i);
    std::vector<std::string> row{p.name, k < v.values.size() ? v.values[k] : "", ShownText(p.unit)};
    // The reason for a failure is a fourth cell, added only to the rows that have one.
    if (k < v.failures.size() && !v.failures[k].empty()) row.push_back(v.failures[k]);
    table.push_back(std::move(row));
  }
  for (const std::string& row : AlignRows(table, {false, true, false}, width - 1))
    rows.push_back(row);
  highlighted = v.selectedPoint - first + 3;
  return rows;
}

}  // namespace

std::vector<std::string> SiteScreenRows(const SiteScreenView& view,
                                        const MessageCatalog& catalog, int width, int height,
                                        int& highlighted) {
  // Stays -1 for a site without devices, where only the site's name is shown.
  highlighted = -1;
  // 25 rows leave 25 - 4 - 1 = 20 for devices. At least 1 is kept so that a very low window still
  // has a page.
  const int room = std::max(1, height - kTopRows - 1);  // the keys on the last row
  std::vector<std::string> rows =
      view.site->devices.empty() ? std::vector<std::string>{ShownText(view.site->name)}
      : view.points              ? PointRows(view, catalog, width, room, highlighted)
                                 : DeviceRows(view, catalog, width, room, highlighted);
  // Fills a short page with empty rows, or cuts a long one, so that the keys pushed next land on
  // the last row: 24 + 1 at height 25. The empty rows also make Draw wipe what an earlier, longer
  // page left there.
  rows.resize(static_cast<size_t>(std::max(1, height - 1)));
  rows.push_back(catalog.Text(view.points ? kSvc06 : kSvc05));
  for (std::string& row : rows) row = std::string(HeadColumns(row, width - 1));
  return rows;
}

// kept_ is still empty here, so Reloaded gives each device blank slots. `site` is held by
// reference and must outlive the screen.
SiteScreen::SiteScreen(Context& ctx, const SiteFile& site) : ctx_(ctx), site_(site) {
  Reloaded(site);
}

// The start time is what Draw divides the request counts by, so Open has to come before the first
// Draw.
bool SiteScreen::Open() {
  startUs_ = ctx_.clock.MonotonicUs();
  ctx_.console.ClearWindow();
  return true;
}

// group.device indexes kept_, so it must count by the site last given to Reloaded. Nothing is
// drawn here; the readings are only stored and marked for the next Draw.
void SiteScreen::Polled(const SiteDevice&, const PolledGroup& group) {
  Kept& k = kept_[static_cast<size_t>(group.device)];
  for (size_t i = 0; i < group.points.size(); ++i) {
    const size_t p = static_cast<size_t>(group.points[i]);
    if (p >= k.values.size()) continue;
    // Each reading sets one of the two texts and clears the other, so a recovered point drops its
    // old failure and a failed one its old value.
    k.values[p] = group.failed[i] ? std::string() : ShownText(group.values[i]);
    k.failures[p] = group.failed[i] ? FailureWord(*group.failed[i], ctx_.catalog) : std::string();
  }
  dirty_ = true;
}

// Devices are matched by name, not by index, so readings follow a device that moved in the list.
// When the number of points differs, the old slots no longer fit and the device starts blank.
void SiteScreen::Reloaded(const SiteFile& site) {
  std::vector<Kept> kept;
  for (const SiteDevice& d : site.devices) {
    auto old = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.name == d.name; });
    if (old != kept_.end() && old->values.size() == d.points.size()) {
      kept.push_back(std::move(*old));
    } else {
      kept.push_back({d.name, std::vector<std::string>(d.points.size()),
                      std::vector<std::string>(d.points.size())});
    }
  }
  kept_ = std::move(kept);
  // The inner max keeps the upper bound at 0 when no device is left, since clamp needs its bounds
  // in order.
  selected_ = std::clamp(selected_, 0, std::max(0, static_cast<int>(kept_.size()) - 1));
  if (kept_.empty()) points_ = false;
  selectedPoint_ = 0;
  dirty_ = true;
}

void SiteScreen::Finish() {
  if (small_) WindowForView(ctx_);
  ctx_.console.ClearWindow();
}

// False leaves the key to the caller. An arrow at either end of the list still counts as handled
// and redraws.
bool SiteScreen::Key(int key, int scanCode) {
  if (kept_.empty()) return false;
  if (key == kKeyEnter && !points_) {
    points_ = true;
    selectedPoint_ = 0;
  } else if (key == 0 && (scanCode == scan::kUp || scanCode == scan::kDown)) {
    const int step = scanCode == scan::kUp ? -1 : 1;
    if (points_) {
      // -1 for a device without points, hence the max below.
      const int last = static_cast<int>(kept_[static_cast<size_t>(selected_)].values.size()) - 1;
      selectedPoint_ = std::clamp(selectedPoint_ + step, 0, std::max(0, last));
    } else {
      selected_ = std::clamp(selected_ + step, 0, static_cast<int>(kept_.size()) - 1);
    }
  } else {
    return false;
  }
  Draw(totals_, true);
  return true;
}

bool SiteScreen::Back() {
  if (!points_) return false;
  points_ = false;
  Draw(totals_, true);
  return true;
}

// While small_ is set, Draw only stores the totals and returns, even when forced, so the size
// message is not drawn over.
void SiteScreen::Resized() {
  if (!FollowWindowSize(ctx_)) {
    small_ = true;
    return;
  }
  small_ = false;
  Console& con = ctx_.console;
  // Draw sets colours only around the chosen row, so the normal ones must be in place before it.
  con.TextColor(ctx_.settings.foregroundColor);
  con.TextBackground(ctx_.settings.backgroundColor);
  con.ClearWindow();
  Draw(totals_, true);
}

void SiteScreen::Draw(const std::vector<DeviceTotals>& totals, bool now) {
  // Key, Back and Resized pass totals_ itself, which makes this a self-assignment and leaves the
  // vector as it is. It comes before the early return so that a later forced draw has the newest
  // counts.
  totals_ = totals;
  const int64_t nowUs = ctx_.clock.MonotonicUs();
  // Returns before dirty_ is cleared: a change 50 ms after the last draw stays pending until 200
  // ms have passed.
  if (small_ || (!now && (!dirty_ || nowUs - drawnUs_ < kDrawEveryUs))) return;
  dirty_ = false;
  drawnUs_ = nowUs;
  const SiteFile& site = site_;
  SiteScreenView view{&site, totals, {}, (nowUs - startUs_) / 1e6, selected_, points_,
                      selectedPoint_, {}, {}};
  if (!site.outputs.csvFolder.empty()) view.outputs = "csv " + ShownText(site.outputs.csvFolder);
  if (site.outputs.mqtt)
    view.outputs += (view.outputs.empty() ? "" : ", ") + std::string("mqtt ") + MqttStateWord(ctx_);
  for (const auto& [on, word] : {std::pair{site.outputs.prometheus, "prometheus"},
                                 std::pair{site.outputs.influx, "influx"},
                                 std::pair{!site.outputs.jsonFile.empty(), "json"}})
    if (on) view.outputs += (view.outputs.empty() ? "" : ", ") + std::string(word);
  // kept_ has an entry at selected_ here, because Reloaded leaves the points view when no device
  // remains.
  if (points_) {
    view.values = kept_[static_cast<size_t>(selected_)].values;
    view.failures = kept_[static_cast<size_t>(selected_)].failures;
  }
  // Rows count within the window the console loop keeps: in the full-screen
  // layout it lies between the two bars already.
  const int top = ctx_.runMode == kFullScreen ? 2 : 1;
  // With 25 screen rows this is 24 - 2 + 1 = 23 in full screen, without the two bars, and 25
  // otherwise.
  const int height =
      (ctx_.runMode == kFullScreen ? ctx_.screenHeight - 1 : ctx_.screenHeight) - top + 1;
  int highlighted = -1;
  const std::vector<std::string> rows =
      SiteScreenRows(view, ctx_.catalog, ctx_.screenWidth, height, highlighted);
  Console& con = ctx_.console;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    con.GotoXY(1, 1 + r);
    const bool chosen = r == highlighted;
    if (chosen) {
      con.TextColor(ctx_.settings.backgroundColor);
      con.TextBackground(ctx_.settings.foregroundColor);
    }
    con.Write(rows[static_cast<size_t>(r)]);
    if (chosen) {
      con.TextColor(ctx_.settings.foregroundColor);
      con.TextBackground(ctx_.settings.backgroundColor);
    }
    // Comes after the colours are put back, so the highlight ends with the row's text, and the
    // rest of a longer earlier row is erased.
    con.ClearToEol();
  }
}

}  // namespace quorvant
