// The live screen of collect on a terminal: the outputs' state and the
// lines' load at the top, a row a device (route, state, last and mean
// response time, requests a second, errors by kind); Enter shows the chosen
// device's points as the map poll does, Esc goes back. The rows are made by
// a pure function; the sink keeps what the devices read and draws them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/catalog.h"
#include "shell/context.h"
#include "site/collector.h"

namespace quorvant {

// What one screen shows.
struct SiteScreenView {
  const SiteFile* site = nullptr;
  std::vector<DeviceTotals> totals;  // by device of the site
  std::string outputs;               // "csv logs, mqtt connected"
  double seconds = 0;                // since the collect began
  int selected = 0;                  // the chosen device
  bool points = false;               // its points shown instead of the devices
  int selectedPoint = 0;
  // The chosen device's points: the shown value, or empty and why not.
  std::vector<std::string> values, failures;
};

// The rows of a window `width` x `height` (each shorter than the width), and
// in `highlighted` the row of the chosen device or point (-1: none).
std::vector<std::string> SiteScreenRows(const SiteScreenView& view,
                                        const MessageCatalog& catalog, int width, int height,
                                        int& highlighted);

class SiteScreen : public CollectorSink {
 public:
  // `site`: the devices collected (the collector's, which a reload renews).
  SiteScreen(Context& ctx, const SiteFile& site);
  bool Open() override;
  void Polled(const SiteDevice& device, const PolledGroup& group) override;
  void Reloaded(const SiteFile& site) override;
  void Finish() override;

  // Up and Down choose, Enter shows the points; true when the view changed.
  bool Key(int key, int scanCode);
  // Esc: from the points back to the devices (true), or nothing to go back
  // from (false: the collect ends).
  bool Back();
  // A new window size: drawn anew, or the size message while it is small.
  void Resized();
  // Draws when something changed, at most every few looks; `now` forces it.
  void Draw(const std::vector<DeviceTotals>& totals, bool now = false);

 private:
  struct Kept {
    std::string name;
    std::vector<std::string> values, failures;  // a point each
  };
  Context& ctx_;
  const SiteFile& site_;
  std::vector<Kept> kept_;  // by device of the site
  int selected_ = 0, selectedPoint_ = 0;
  bool points_ = false, dirty_ = true, small_ = false;
  int64_t startUs_ = 0, drawnUs_ = 0;
  std::vector<DeviceTotals> totals_;
};

}  // namespace quorvant
