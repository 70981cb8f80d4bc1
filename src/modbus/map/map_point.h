// A point of a register map: a named value in the cells of one table, with
// its type, word order, scaling, unit and access, and the conversions between
// its cells and the texts of its raw and scaled value. Pure functions; the
// map commands, the planner and any publisher of points build on them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modbus/map/point_simulation.h"
#include "values/register_buffer.h"
#include "values/wide_values.h"

namespace quorvant {

enum class PointKind : uint8_t {
  kBool,    // one coil or discrete input
  kNumber,  // s16 .. f64 in one to four registers
  kBit,     // bit N (0-15) of one register
  kText,    // N registers of text, two characters each, high byte first
};

constexpr int kMaxPointBit = 15;
constexpr int kMaxTextRegisters = 125;  // what one read request carries
// The range of a point's own rate (ms), as a poll's period.
constexpr int kMinPointEveryMs = 10;
constexpr int kMaxPointEveryMs = 86'400'000;

struct MapPoint {
  std::string name;  // as written; looked up without case
  int table = kHreg;  // RegisterType
  int address = 1;
  PointKind kind = PointKind::kNumber;
  ValueLayout layout;  // kNumber: type and order; kText: order abcd or badc
  int size = 0;        // kBit: the bit; kText: the registers
  long double scale = 1;
  long double offset = 0;
  std::string scaleText = "1";   // as written, for the listing
  std::string offsetText = "0";
  int decimals = -1;  // digits after the point of the shown value; -1: as few as read back
  std::string unit;
  std::string description;
  bool writable = false;
  int everyMs = 0;  // its own rate; 0: the rate of whoever reads it
  int line = 0;    // of the map file
  Simulation sim;  // what mbsrv con? sim serves in its cells
  // What the broker gets of it: a change only when it exceeds `deadband`
  // (engineering units; 0: any change), at most every `minIntervalMs`, and
  // at least every `maxIntervalMs` though nothing changed (0: no bound).
  double deadband = 0;
  int minIntervalMs = 0;
  int maxIntervalMs = 0;

  bool InBits() const { return table == kDinp || table == kCoil; }
  bool Scaled() const { return scale != 1 || offset != 0; }
  // Cells the point takes from its address on.
  int Cells() const;
  int LastAddress() const { return address + Cells() - 1; }
};

// "bool", "s16" .. "f64", "bit7", "text8".
std::string PointTypeWord(const MapPoint& point);
std::string PointOrderWord(const MapPoint& point);

// The point's cells from the buffer (bits as 0 or 1) and back.
std::vector<uint16_t> PointCells(const RegisterBuffer& registers, const MapPoint& point);
void StorePointCells(RegisterBuffer& registers, const MapPoint& point,
                     std::span<const uint16_t> cells);

// The raw value of the cells: integers and floats as print shows them, bits
// as 0 or 1, text up to its first NUL.
std::string RawText(const MapPoint& point, std::span<const uint16_t> cells);
// The shown value, raw x scale + offset: with the point's decimals, those
// digits after the point; else in the calculator's number format, an
// unscaled point as its raw text (integers exact over 64 bits) and a 32-bit
// float as the shortest text that stores the same float again. Text as it
// came: the caller makes it safe to show (values/foreign_text.h).
std::string ScaledText(const MapPoint& point, std::span<const uint16_t> cells);

// The cells that hold a shown value, or nothing when the text is no value
// the point can hold. Numbers are scaled back, ((value - offset) / scale),
// rounded to the nearest integer of an integer type and checked against the
// type's range; an unscaled integer point also takes the texts let takes
// (hexadecimal as the bit pattern). Bits take the bit words (0 L FALSE 1 H
// TRUE); a bit of a register changes that bit of `current` (the point's cells
// now). Text takes at most two characters a register and no NUL; the rest is
// filled with NUL.
std::optional<std::vector<uint16_t>> EncodePoint(const MapPoint& point, std::string_view text,
                                                 std::span<const uint16_t> current);

// " lo-hi" of the shown values a number point holds (lo <= hi also for a
// negative scale; " lo to hi" when lo is negative), " 0 L FALSE 1 H TRUE"
// for bits; empty for text.
std::string PointRangeText(const MapPoint& point);
// The lowest and highest shown value of a number point (lo <= hi).
std::pair<long double, long double> PointBounds(const MapPoint& point);


}  // namespace quorvant
