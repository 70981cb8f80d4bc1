// The simulations against their formulas at known moments, as the cells of
// the points show them (scaled, in their type and word order), and the
// sim column's entries that a map refuses, with line and column.
#include "modbus/map/simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "modbus/map/map_file.h"
#include "modbus/map/simulation_file.h"

namespace quorvant {
namespace {

constexpr int64_t kSecond = 1'000'000;

// The points of a map whose rows are "name,table,address,type,order,scale,sim".
std::vector<MapPoint> Points(const std::string& rows) {
  const MapFile f = ParseMapFile("name,table,address,type,order,scale,sim\n" + rows);
  EXPECT_TRUE(f.errors.empty()) << (f.errors.empty() ? "" : f.errors[0].column + f.errors[0].form);
  return f.points;
}

// What point `i` shows after it was simulated for `device` at `us`.
std::string Shown(const std::vector<MapPoint>& points, int i, int64_t us,
                  const SimDevice& device = {}, uint64_t read = 0) {
  RegisterBuffer cells;
  std::vector<WalkState> walks(points.size());
  SimulatePoint(points, i, device, {us, read}, walks, cells);
  return ScaledText(points[static_cast<size_t>(i)],
                    PointCells(cells, points[static_cast<size_t>(i)]));
}

TEST(Simulation, WavesFollowTheirFormulasAndTheDevicesPhase) {
  const auto p = Points(
      "ramp,hreg,1,u16,,0.1,ramp 0 100 10\n"
      "sine,hreg,2,s16,,,sine -1000 1000 60\n"
      "wave,hreg,3,f32,cdab,,sine 10 20 4\n"
      "door,dinp,1,,,,toggle 2.5\n"
      "flag,hreg,5,bit3,,,toggle 1\n");
  struct Case {
    int point;
    int64_t us;
    int64_t phaseUs;
    const char* shown;
  } cases[] = {
      {0, 0, 0, "0"},            {0, 2'500'000, 0, "25"},   {0, 9'999'999, 0, "100"},
      {0, 10 * kSecond, 0, "0"},  // starts again
      {0, 3 * kSecond, 1 * kSecond, "20"},  // unit 1 starts a second later
      {0, 0, 1 * kSecond, "90"},
      {1, 0, 0, "0"},            {1, 15 * kSecond, 0, "1000"}, {1, 45 * kSecond, 0, "-1000"},
      {1, 5 * kSecond, 0, "500"},  // sin 30 degrees
      {2, 1 * kSecond, 0, "20"},  {2, 3 * kSecond, 0, "10"}, {2, 2 * kSecond, 0, "15"},
      {3, 0, 0, "0"},            {3, 2'499'999, 0, "0"},    {3, 2'500'000, 0, "1"},
      {3, 5 * kSecond, 0, "0"},  {3, 0, 1 * kSecond, "1"},  // a phase before the start
      {4, 1 * kSecond, 0, "1"},  {4, 2 * kSecond, 0, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(p, c.point, c.us, {c.phaseUs, 0}), c.shown)
        << p[static_cast<size_t>(c.point)].name << " at " << c.us << " phase " << c.phaseUs;
  // A bit point changes its own bit only.
  RegisterBuffer cells;
  cells.hreg[5] = 0x00F0;
  SimulatePoint(p, 4, {}, {kSecond, 0}, {}, cells);
  EXPECT_EQ(cells.hreg[5], 0x00F8);
}

TEST(Simulation, CountersGrowByTheirStepAndWrapAtTheTypesRange) {
  const auto p = Points(
      "u16,hreg,1,u16,,,counter 1000\n"
      "s16,hreg,2,s16,,,counter 20000 2\n"
      "energy,hreg,3,u32,cdab,0.1,counter 0.5\n"
      "big,hreg,5,u64,,,counter 4611686018427387904\n"
      "down,hreg,9,u16,,,counter -1\n"
      "half,hreg,10,u16,,0.1,counter 0.05\n"
      "float,hreg,11,f64,,,counter 0.25 0.5\n");
  struct Case {
    int point;
    int64_t us;
    const char* shown;
  } cases[] = {
      {0, 0, "0"},           {0, 999'999, "0"},       {0, kSecond, "1000"},
      {0, 65 * kSecond, "65000"}, {0, 66 * kSecond, "464"},  // 66000 - 65536
      {1, kSecond, "0"},     {1, 2 * kSecond, "20000"}, {1, 4 * kSecond, "-25536"},
      {2, 3 * kSecond, "1.5"},  // raw 15 in 0.1 units
      {3, 3 * kSecond, "13835058055282163712"}, {3, 4 * kSecond, "0"},  // 2^64 wraps
      {4, kSecond, "65535"}, {4, 2 * kSecond, "65534"},
      {5, 3 * kSecond, "0.1"},  // raw 1.5 counted down to whole raw units
      {6, 3 * kSecond, "1.5"},  // floats grow without wrapping
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(p, c.point, c.us), c.shown) << p[static_cast<size_t>(c.point)].name << " at "
                                                << c.us;
  // The word order of the type: raw 15 with the low word first.
  RegisterBuffer cells;
  SimulatePoint(p, 2, {}, {3 * kSecond, 0}, {}, cells);
  EXPECT_EQ(cells.hreg[3], 15);
  EXPECT_EQ(cells.hreg[4], 0);
}

TEST(Simulation, RandomValuesAndWalksStayInTheirRangeAndDifferByDevice) {
  const auto p = Points(
      "noise,hreg,1,f32,,,random -5 5\n"
      "level,hreg,3,u16,,0.1,walk 200 240 0.5\n");
  const SimDevice one{0, 11}, two{0, 12};
  std::set<std::string> seen;
  for (uint64_t read = 0; read < 200; ++read) {
    const long double v = SimValue(p[0].sim, 0, one, {0, read}, nullptr);
    ASSERT_GE(v, -5);
    ASSERT_LE(v, 5);
    seen.insert(Shown(p, 0, 0, one, read));
    // The same read of the same device draws the same value again.
    EXPECT_EQ(v, SimValue(p[0].sim, 0, one, {0, read}, nullptr));
  }
  EXPECT_GT(seen.size(), 190u);  // a new value at each read
  EXPECT_NE(Shown(p, 0, 0, one, 7), Shown(p, 0, 0, two, 7));

  // The walk starts in the middle and moves at most STEP a second, within
  // its range; kept state and a fresh computation agree.
  WalkState state;
  long double last = SimValue(p[1].sim, 1, one, {0, 0}, &state);
  EXPECT_EQ(last, 220);
  bool moved = false;
  for (int64_t s = 1; s < 3000; ++s) {
    const long double v = SimValue(p[1].sim, 1, one, {s * kSecond + 300'000, 0}, &state);
    ASSERT_LE(std::fabs(v - last), 0.5L + 1e-12L) << s;
    ASSERT_GE(v, 200);
    ASSERT_LE(v, 240);
    moved |= v != last;
    last = v;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(last, SimValue(p[1].sim, 1, one, {2999 * kSecond, 0}, nullptr));
  EXPECT_NE(last, SimValue(p[1].sim, 1, two, {2999 * kSecond, 0}, nullptr));
  // Left alone for longer than the catch-up, it goes on from somewhere in range.
  const long double later = SimValue(p[1].sim, 1, one, {100'000 * kSecond, 0}, &state);
  EXPECT_GE(later, 200);
  EXPECT_LE(later, 240);
}

TEST(Simulation, FollowersShowTheirPointsValueInTheirOwnType) {
  const auto p = Points(
      "setpoint,hreg,1,u16,,0.1,\n"
      "readback,ireg,1,f32,,,follow setpoint\n"
      "ramp,hreg,2,u16,,,ramp 0 100 10\n"
      "ramp_copy,ireg,3,s16,,10,follow ramp\n"
      "chain,ireg,4,u16,,,follow ramp_copy\n"
      "on,coil,1,,,,follow ramp\n"
      "name,hreg,10,text2,,,text ABCD\n"
      "short,ireg,10,text1,,,follow name\n");
  RegisterBuffer cells;
  cells.hreg[1] = 215;  // written by a master: 21.5
  std::vector<WalkState> walks(p.size());
  for (int i : {1, 3, 4, 5}) SimulatePoint(p, i, {}, {5 * kSecond, 0}, walks, cells);
  EXPECT_EQ(ScaledText(p[1], PointCells(cells, p[1])), "21.5");
  EXPECT_EQ(cells.ireg[3], 5);  // 50 in units of 10
  EXPECT_EQ(cells.ireg[4], 50);
  EXPECT_EQ(cells.coil[1], 1);
  SimulatePoint(p, 5, {}, {0, 0}, walks, cells);
  EXPECT_EQ(cells.coil[1], 0);  // the ramp is 0 then
  StoreSimText(p[6], std::span<uint16_t>(&cells.hreg[10], 2));
  SimulatePoint(p, 7, {}, {0, 0}, walks, cells);
  EXPECT_EQ(RawText(p[7], PointCells(cells, p[7])), "AB");
}

TEST(Simulation, ValuesBeyondTheTypeAreClampedAndScaledBack) {
  const auto p = Points(
      "a,hreg,1,u16,,0.5,\n"
      "b,hreg,2,s32,dcba,-2,\n");
  std::array<uint16_t, 2> cells{};
  StoreSimValue(p[0], 70000, cells);
  EXPECT_EQ(cells[0], 65535);
  StoreSimValue(p[0], -3, cells);
  EXPECT_EQ(cells[0], 0);
  StoreSimValue(p[0], 10.3, cells);
  EXPECT_EQ(cells[0], 21);  // 20.6 rounded
  StoreSimValue(p[1], 6, cells);  // raw -3, every byte reversed
  EXPECT_EQ(cells[0], 0xFDFF);
  EXPECT_EQ(cells[1], 0xFFFF);
  EXPECT_EQ(PointNumber(p[1], cells), 6);
}

// The sim column: each entry's checks, one error a row with its line.
TEST(SimColumn, RefusesWhatThePointCannotSimulate) {
  struct Case {
    const char* row;
    const char* error;  // "" when the row loads
  } cases[] = {
      {"v,hreg,1,u16,0.1,const 6553.5", ""},
      {"v,hreg,1,u16,0.1,const 6553.6", ": 0-6553.5"},
      {"v,hreg,1,u16,,ramp 0 10 0.5", ""},
      {"v,hreg,1,u16,,ramp 10 0 5", ": MIN below MAX"},
      {"v,hreg,1,u16,,ramp 0 10", ": ramp MIN MAX SECONDS"},
      {"v,hreg,1,u16,,ramp 0 10 0", ": SECONDS 0.001-31536000"},
      {"v,hreg,1,u16,,sine 0 x 5", ": a number"},
      {"v,hreg,1,s16,,random -40000 0", ": -32768 to 32767"},
      {"v,hreg,1,u16,,walk 0 10 0", ": STEP above 0"},
      {"v,hreg,1,u64,,counter 0", ": a number other than 0"},
      {"v,hreg,1,u32,,counter 1 60 7", ": counter STEP [SECONDS]"},
      {"v,hreg,1,u16,,toggle 1", ": const ramp sine random walk counter follow exception"},
      {"v,coil,1,,,ramp 0 1 1", ": const toggle follow exception"},
      {"v,coil,1,,,const TRUE", ""},
      {"v,coil,1,,,const 2", ": 0 L FALSE 1 H TRUE"},
      {"v,hreg,1,text2,,text AB CD", ": text characters, at most 4"},
      {"v,hreg,1,text3,,text AB CD", ""},
      {"v,hreg,1,text3,,const 1", ": text follow exception"},
      {"v,hreg,1,u16,,exception 0", ": exception 1-255"},
      {"v,hreg,1,u16,,exception 11", ""},
      {"v,hreg,1,u16,,follow v", ": follow the name of another point"},
      {"v,hreg,1,u16,,follow nothing", ": follow the name of another point"},
      {"v,hreg,1,u16,,Ramp 0 1 1", ": const ramp sine random walk counter follow exception"},
  };
  for (const Case& c : cases) {
    const MapFile f = ParseMapFile(std::string("name,table,address,type,scale,sim\n") + c.row);
    if (*c.error == '\0') {
      EXPECT_TRUE(f.errors.empty()) << c.row;
      continue;
    }
    ASSERT_EQ(f.errors.size(), 1u) << c.row;
    const MapError& e = f.errors[0];
    EXPECT_EQ(e.line, 2) << c.row;
    EXPECT_EQ(e.column, "sim") << c.row;
    const std::string rule =
        e.rule == kMap05 ? " a number" : e.rule == kMap06 ? " a number other than 0"
        : e.rule == kSim07 ? " MIN below MAX" : e.rule == kSim08 ? " text characters, at most"
        : e.rule == kSim09 ? " follow the name of another point"
        : e.rule == kSim12 ? " STEP above 0" : "";
    EXPECT_EQ(":" + rule + e.form, c.error) << c.row;
  }
}

TEST(SimColumn, FollowsFindTheirPointsAndNoCycles) {
  const MapFile ok = ParseMapFile(
      "name,table,address,sim\n"
      "a,hreg,1,follow B\n"
      "b,hreg,2,follow c\n"
      "c,hreg,3,ramp 0 10 1\n");
  ASSERT_TRUE(ok.errors.empty());
  EXPECT_EQ(ok.points[0].sim.follow, 1);
  EXPECT_EQ(ok.points[1].sim.follow, 2);
  const MapFile cycle = ParseMapFile(
      "name,table,address,type,sim\n"
      "a,hreg,1,,follow b\n"
      "b,hreg,2,,follow c\n"
      "c,hreg,3,,follow a\n"
      "t,hreg,4,text1,follow c\n");
  ASSERT_EQ(cycle.errors.size(), 2u);
  EXPECT_TRUE(cycle.points.empty());
  EXPECT_EQ(cycle.errors[0].line, 2);  // the first point of the cycle
  EXPECT_EQ(cycle.errors[0].rule, kSim11);
  EXPECT_EQ(cycle.errors[1].line, 5);  // a text point follows only text
  EXPECT_EQ(cycle.errors[1].rule, kSim10);
}

}  // namespace
}  // namespace quorvant
