// The sim column's reader: the first word chooses the simulation, the words
// after it are its values in the point's units, each checked against what
// the point holds.
#include "modbus/map/simulation_file.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "modbus/map/map_point.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The shape of each word's entry, in kSimWords order.
constexpr const char* kSimShapes[] = {
    " const V",           " ramp MIN MAX SECONDS", " sine MIN MAX SECONDS", " random MIN MAX",
    " walk MIN MAX STEP", " counter STEP [SECONDS]", " toggle SECONDS",     " text WORDS",
    " follow NAME",       " exception 1-255",
};
static_assert(std::size(kSimShapes) == std::size(kSimWords));

constexpr SimKind kSimKinds[] = {
    SimKind::kConst,   SimKind::kRamp,   SimKind::kSine, SimKind::kRandom, SimKind::kWalk,
    SimKind::kCounter, SimKind::kToggle, SimKind::kText, SimKind::kFollow, SimKind::kException,
};
// The asserts compare lengths, not order. One index serves kSimWords, kSimShapes and kSimKinds, so
// a new word needs its entry at the same place in all three.
static_assert(std::size(kSimKinds) == std::size(kSimWords));

// Which words a point of each kind takes.
bool Takes(const MapPoint& p, SimKind k) {
  switch (k) {
    case SimKind::kFollow:
    case SimKind::kException:
      return true;
    case SimKind::kConst:
      return p.kind != PointKind::kText;
    case SimKind::kToggle:
      return p.kind == PointKind::kBool || p.kind == PointKind::kBit;
    case SimKind::kText:
      return p.kind == PointKind::kText;
    // Ramp, sine, random, walk and counter need a number to vary.
    default:
      return p.kind == PointKind::kNumber;
  }
}

// The words are views into `field`, whose text must outlive them. Runs of blanks count as one gap,
// and a blank field gives no words.
std::vector<std::string_view> Words(std::string_view field) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < field.size()) {
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    const size_t start = i;
    while (i < field.size() && field[i] != ' ' && field[i] != '\t') ++i;
    if (i > start) words.push_back(field.substr(start, i - start));
  }
  return words;
}

// Reads one field for one point. The checking helpers fill in the fault themselves and return
// false, so Read only has to stop at the first failure. It holds references to the point and the
// fault and must not outlive them.
class EntryReader {
 public:
  EntryReader(std::string_view field, const MapPoint& point, SimFault& fault)
      : field_(field), words_(Words(field)), point_(point), fault_(fault) {}

  std::optional<Simulation> Read() {
    Simulation sim;
    // An empty field is valid: the point gets a default Simulation and no fault is set.
    if (words_.empty()) return sim;
    int w = 0;
    while (w < static_cast<int>(std::size(kSimWords)) && words_[0] != kSimWords[w]) ++w;
    // An unknown word and one that doesn't suit the point end in the same fault, which lists the
    // words this point takes. The bound is tested first because w indexes kSimKinds.
    if (w == static_cast<int>(std::size(kSimWords)) || !Takes(point_, kSimKinds[w])) {
      std::string allowed;
      for (size_t k = 0; k < std::size(kSimWords); ++k)
        if (Takes(point_, kSimKinds[k])) allowed += std::string(" ") + kSimWords[k];
      return Fail({}, allowed);
    }
    sim.kind = kSimKinds[w];
    // Set before the values are read, since Count reports this shape when their number is wrong.
    shape_ = kSimShapes[w];
    switch (sim.kind) {
      case SimKind::kConst:
        // Count comes first in each of these conditions: it makes sure that the words indexed
        // after it exist.
        if (!Count(1, 1) || !Value(1, sim.a)) return std::nullopt;
        break;
      case SimKind::kRamp:
      case SimKind::kSine:
      case SimKind::kRandom:
      case SimKind::kWalk: {
        const bool third = sim.kind != SimKind::kRandom;
        if (!Count(third ? 3 : 2, third ? 3 : 2) || !Value(1, sim.a) || !Value(2, sim.b))
          return std::nullopt;
        // Equal bounds are refused too. Walk relies on this order, as std::clamp needs its low
        // bound not above the high one.
        if (sim.a >= sim.b) return Fail(kSim07, {});
        if (sim.kind == SimKind::kWalk) {
          // The third value of a walk is a step in the point's units, so the limits on seconds
          // don't apply to it.
          if (!Number(3, sim.c)) return std::nullopt;
          if (sim.c <= 0) return Fail(kSim12, {});
        } else if (third && !Seconds(3, sim.c)) {
          return std::nullopt;
        }
        break;
      }
      case SimKind::kCounter:
        sim.c = 1;
        // Number and not Value: the step is a difference, so it may be negative or lie outside
        // what the point can hold.
        if (!Count(1, 2) || !Number(1, sim.a)) return std::nullopt;
        if (sim.a == 0) return Fail(kMap06, {});
        // The size includes the word itself: "counter 5" has 2 words and keeps the period of 1
        // second, "counter 5 60" has 3 and sets it to 60.
        if (words_.size() == 3 && !Seconds(2, sim.c)) return std::nullopt;
        break;
      case SimKind::kToggle:
        if (!Count(1, 1) || !Seconds(1, sim.c)) return std::nullopt;
        break;
      case SimKind::kText: {
        // The words as written, blanks inside them kept.
        std::string_view rest = field_.substr(field_.find("text") + 4);
        // Only the blanks before the text go; those inside and after it stay, so "text  a  b"
        // gives "a  b".
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
          rest.remove_prefix(1);
        if (rest.empty()) return Fail({}, shape_);
        // A trial encoding whose result is dropped; the fault names the limit of two characters a
        // register, 8 for size 4.
        if (!EncodePoint(point_, rest, {}))
          return Fail(kSim08, " " + std::to_string(2 * point_.size));
        sim.text = rest;
        break;
      }
      case SimKind::kFollow:
        if (!Count(1, 1)) return std::nullopt;
        // Only the name is kept here, as the followed point may come later in the map;
        // ResolveFollows turns it into an index.
        sim.text = words_[1];
        break;
      case SimKind::kException: {
        if (!Count(1, 1)) return std::nullopt;
        const int n = ReadInteger(words_[1], -1);
        // 0 is refused because PointException uses it for no exception, and 256 wouldn't fit the
        // single byte of the code.
        if (!ScanInteger(words_[1]) || n < 1 || n > 255) return Fail({}, shape_);
        sim.exception = static_cast<uint8_t>(n);
        break;
      }
      case SimKind::kNone:
        break;
    }
    return sim;
  }

 private:
  // Returning nullopt lets Read fail in one statement; the bool helpers ignore the result and
  // return false.
  std::nullopt_t Fail(MessageId rule, std::string form) {
    fault_ = {rule, std::move(form)};
    return std::nullopt;
  }
  // The word takes `lo` to `hi` values after it.
  bool Count(size_t lo, size_t hi) {
    // The subtraction can't wrap, since Read has already returned when there are no words.
    if (words_.size() - 1 >= lo && words_.size() - 1 <= hi) return true;
    Fail({}, shape_);
    return false;
  }
  bool Number(size_t i, long double& out) {
    auto real = RealText(words_[i]);
    out = real ? ReadReal(*real, 0) : 0;
    // Refuses infinities and NaN, which would otherwise spread through every value computed from
    // this one.
    if (real && std::isfinite(out)) return true;
    Fail(kMap05, {});
    return false;
  }
  // A value the point holds: as let map takes it, within the point's range.
  bool Value(size_t i, long double& out) {
    // Bool and bit points take a bit word, stored as 0 or 1; anything else falls through to the
    // range fault.
    if (point_.kind != PointKind::kNumber) {
      std::optional<bool> bit = ReadBitWord(words_[i]);
      out = bit && *bit;
      if (bit) return true;
    } else {
      // Returns at once so that the fault set by Number isn't replaced by the range text below.
      if (!Number(i, out)) return false;
      if (EncodePoint(point_, words_[i], {})) return true;
    }
    Fail({}, PointRangeText(point_));
    return false;
  }
  bool Seconds(size_t i, long double& out) {
    if (!Number(i, out)) return false;
    // The formulas divide by this period, so it is held to the limits before any of them sees it.
    if (out >= kMinSimSeconds && out <= kMaxSimSeconds) return true;
    Fail({}, " SECONDS " + FormatReal(kMinSimSeconds) + "-" + FormatReal(kMaxSimSeconds));
    return false;
  }

  std::string_view field_;
  std::vector<std::string_view> words_;
  const MapPoint& point_;
  SimFault& fault_;
  const char* shape_ = "";
};

}  // namespace

std::optional<Simulation> ReadSimulation(std::string_view field, const MapPoint& point,
                                         SimFault& fault) {
  return EntryReader(field, point, fault).Read();
}

// Works in two passes over the complete map: the first turns names into indexes, the second breaks
// loops. `lines` runs parallel to `points` and gives the line an error is reported at.
void ResolveFollows(std::vector<MapPoint>& points, const std::vector<int>& lines,
                    std::vector<MapError>& errors) {
  const size_t before = errors.size();
  auto fault = [&](size_t i, MessageId rule) {
    errors.push_back({lines[i], "sim", rule, {}});
    // The index is cleared with the error, so the passes and the simulation treat the point as
    // following nothing.
    points[i].sim.follow = -1;
  };
  for (size_t i = 0; i < points.size(); ++i) {
    Simulation& sim = points[i].sim;
    if (sim.kind != SimKind::kFollow) continue;
    const int j = FindPoint(points, sim.text);
    // Following itself gets the same fault as a name that isn't found.
    if (j < 0 || static_cast<size_t>(j) == i) {
      fault(i, kSim09);
      continue;
    }
    const bool text = points[i].kind == PointKind::kText;
    // Text follows only text; numbers, bools and bits may follow one another, since they all pass
    // through an engineering value.
    if (text != (points[static_cast<size_t>(j)].kind == PointKind::kText)) {
      fault(i, kSim10);
      continue;
    }
    sim.follow = j;
  }
  // A chain of follows that comes back to where it started never ends.
  for (size_t i = 0; i < points.size(); ++i) {
    int at = points[i].sim.follow;
    // The count is needed for chains that run into a loop without being part of it: with A to B, B
    // to C and C to B, the walk from A never returns to A. B is then reported and cut, so C no
    // longer closes a loop and gets no error of its own.
    for (size_t n = 0; at >= 0 && n <= points.size(); ++n) {
      if (static_cast<size_t>(at) == i) {
        fault(i, kSim11);
        break;
      }
      at = points[static_cast<size_t>(at)].sim.follow;
    }
  }
  // Sorts the whole list, errors from before this call included; those of the same line keep their
  // order.
  if (errors.size() > before)
    std::stable_sort(errors.begin(), errors.end(),
                     [](const MapError& a, const MapError& b) { return a.line < b.line; });
}

}  // namespace quorvant
