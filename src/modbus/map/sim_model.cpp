// The simulated devices: finding a request's device, its faults, the
// exceptions of its points, and the live points computed for its read.
#include "modbus/map/sim_model.h"

#include <algorithm>

namespace quorvant {

// Answers requests for simulated devices. The constructor builds a start image, address-sorted
// lists of live and exception points per table, and one device slot per port and unit. Turn finds
// the slot, draws the faults, checks the exception points, and only then has Fill compute the live
// points that the read touches into the device's cells, which it returns by pointer. Broadcast
// stores a write in the devices of one port without drawing faults. CellsFor copies the start
// image at first use, so the image must be complete when the constructor ends.
struct SimModel::Device {
  uint8_t unit = 0;
  bool dead = false;
  SimDevice sim;
  std::unique_ptr<RegisterBuffer> cells;  // made at its first request
  std::vector<WalkState> walks;
  uint64_t reads = 0;
};

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;

void SortByAddress(std::vector<int>& of, const std::vector<MapPoint>& points) {
  std::sort(of.begin(), of.end(), [&](int a, int b) {
    return points[static_cast<size_t>(a)].address < points[static_cast<size_t>(b)].address;
  });
}

}  // namespace

SimModel::SimModel(std::vector<MapPoint> points, const RegisterBuffer& start, Clock& clock,
                   SimSetup setup)
    : points_(std::move(points)),
      start_(std::make_unique<RegisterBuffer>(start)),
      clock_(clock),
      originUs_(clock.MonotonicUs()),
      setup_(std::move(setup)) {
  for (size_t i = 0; i < points_.size(); ++i) {
    const MapPoint& p = points_[i];
    const int index = static_cast<int>(i);
    // The cells every device starts with: the const values and the texts.
    std::array<uint16_t, kMaxTextRegisters> cells{};
    std::span<uint16_t> own(cells.data(), static_cast<size_t>(p.Cells()));
    if (p.sim.kind == SimKind::kConst || p.sim.kind == SimKind::kText) {
      // StoreSimValue changes one bit of own[0], so the register is loaded first; otherwise bits
      // set by earlier points in the same register would be lost.
      if (p.kind == PointKind::kBit) own[0] = PointCells(*start_, p)[0];
      if (p.sim.kind == SimKind::kConst)
        StoreSimValue(p, p.sim.a, own);
      else
        StoreSimText(p, own);
      StorePointCells(*start_, p, own);
    }
    if (p.sim.Live()) {
      live_[p.table].push_back(index);
      liveSpan_[p.table] = std::max(liveSpan_[p.table], p.Cells());
    }
    if (p.sim.kind == SimKind::kException) {
      exceptions_[p.table].push_back(index);
      exceptionSpan_[p.table] = std::max(exceptionSpan_[p.table], p.Cells());
    }
    walks_ |= p.sim.kind == SimKind::kWalk;
  }
  // ForTouched does a binary search over these lists, so they must be in address order before the
  // first request.
  for (auto& of : live_) SortByAddress(of, points_);
  for (auto& of : exceptions_) SortByAddress(of, points_);
  unitIndex_.fill(-1);
  for (size_t u = 0; u < setup_.units.size(); ++u)
    unitIndex_[static_cast<uint8_t>(setup_.units[u])] = static_cast<int16_t>(u);
  devices_.resize(setup_.units.size() * static_cast<size_t>(setup_.ports));
  for (int port = 0; port < setup_.ports; ++port)
    for (size_t u = 0; u < setup_.units.size(); ++u) {
      Device& d = devices_[static_cast<size_t>(port) * setup_.units.size() + u];
      d.unit = static_cast<uint8_t>(setup_.units[u]);
      d.dead = std::find(setup_.dead.begin(), setup_.dead.end(), d.unit) != setup_.dead.end();
      // Unit U's waves start U seconds later (and a port's one more for each
      // port before it); every device draws from a seed of its own.
      d.sim.phaseUs = (d.unit + port) * kUsPerSecond;
      // Unit and port take separate halves, so no two devices mix the same number: unit 3 on port
      // 1 gives 0x300000001.
      d.sim.seed = MixBits(uint64_t{d.unit} << 32 | static_cast<uint32_t>(port));
    }
}

// Defined here because destroying the vector of Device needs the complete type, which the header
// only declares.
SimModel::~SimModel() = default;

int SimModel::IndexOf(int port, uint8_t unit) const {
  if (port < 0 || port >= setup_.ports || setup_.units.empty()) return -1;
  int u = unitIndex_[unit];
  // Only a fallback: if unit 0 or 255 is itself simulated, it keeps its own index.
  if (u < 0 && setup_.tcp && (unit == 0 || unit == 255)) u = 0;
  if (u < 0) return -1;
  // The same layout as in the constructor and Broadcast: with 3 units, port 2 and unit index 1
  // give slot 7.
  return port * static_cast<int>(setup_.units.size()) + u;
}

RegisterBuffer& SimModel::CellsFor(Device& d) {
  if (!d.cells) {
    d.cells = std::make_unique<RegisterBuffer>(*start_);
    // One state a point, indexed like points_. Without walks the vector stays empty, which
    // SimulatePoint takes as no state.
    if (walks_) d.walks.resize(points_.size());
  }
  return *d.cells;
}

const RegisterBuffer* SimModel::CellsOf(int port, int unit) const {
  // The range is checked before the cast, since 257 would otherwise become unit 1.
  const int i = unit >= 0 && unit <= 255 ? IndexOf(port, static_cast<uint8_t>(unit)) : -1;
  return i < 0 ? nullptr : devices_[static_cast<size_t>(i)].cells.get();
}

template <class F>
void SimModel::ForTouched(const std::vector<int>& of, int span, CellRange range, F f) const {
  if (range.count <= 0 || of.empty()) return;
  // A point that starts up to span - 1 cells before the range reaches into it.
  const int from = range.first - span + 1, end = range.first + range.count;
  auto it = std::lower_bound(of.begin(), of.end(), from, [&](int i, int address) {
    return points_[static_cast<size_t>(i)].address < address;
  });
  // For a range of 2 cells at 10 and a span of 4, the search starts at address 7. A four-cell
  // point at 7 reaches cell 10 and is visited; a two-cell point at 8 ends at 9 and is skipped.
  for (; it != of.end() && points_[static_cast<size_t>(*it)].address < end; ++it)
    if (points_[static_cast<size_t>(*it)].LastAddress() >= range.first) f(*it);
}

uint8_t SimModel::PointException(CellRange range) const {
  uint8_t code = 0;
  ForTouched(exceptions_[range.table], exceptionSpan_[range.table], range, [&](int i) {
    if (code == 0) code = points_[static_cast<size_t>(i)].sim.exception;
  });
  return code;
}

void SimModel::Fill(Device& d, CellRange range) {
  // All points of one read share this moment and read number, so a point and its follower agree.
  // Live points outside the range keep what an earlier read left.
  const SimMoment at{clock_.MonotonicUs() - originUs_, d.reads++};
  RegisterBuffer& cells = CellsFor(d);
  ForTouched(live_[range.table], liveSpan_[range.table], range, [&](int i) {
    SimulatePoint(points_, i, d.sim, at, d.walks, cells);
  });
}

DeviceTurn SimModel::Turn(int port, const SlaveRequest& request) {
  const int index = IndexOf(port, request.slaveAddress);
  // Returning before the draw means requests to absent or dead units don't advance requests_, and
  // so don't shift the fault sequence of the others.
  if (index < 0 || devices_[static_cast<size_t>(index)].dead) return {};
  Device* d = &devices_[static_cast<size_t>(index)];
  const FaultDraw draw = DrawFaults(setup_.faults, setup_.faultSeed, requests_++);
  if (draw.kind == FaultKind::kDrop) {
    ++faults_.dropped;
    return {};
  }
  DeviceTurn turn;
  turn.cells = &CellsFor(*d);
  turn.unit = d->unit;
  turn.fault = draw.answer;
  // Busy answers are counted here too, so one request can raise several counters.
  faults_.delayed += draw.answer.delayUs > 0;
  faults_.corrupted += draw.answer.damaged;
  if (draw.kind == FaultKind::kBusy) {
    ++faults_.busy;
    turn.exception = kServerBusy;
    return turn;
  }
  if (request.exceptionCode == kNoException) {
    const CellRange read = ReadRange(request), write = WriteRange(request);
    // The write range goes first, so its code wins when both ranges touch exception points. A
    // refused request computes nothing and doesn't advance the read number.
    turn.exception = PointException(write);
    if (turn.exception == 0) turn.exception = PointException(read);
    if (turn.exception == 0) Fill(*d, read);
  }
  return turn;
}

void SimModel::Broadcast(int port, const SlaveRequest& request) {
  // The map is shared by all units, so one check decides for the whole port: a touched exception
  // point discards the write everywhere.
  if (port < 0 || port >= setup_.ports || PointException(WriteRange(request)) != 0) return;
  for (size_t u = 0; u < setup_.units.size(); ++u) {
    Device& d = devices_[static_cast<size_t>(port) * setup_.units.size() + u];
    // A device not asked anything yet gets its cells here, so its first read already shows the
    // write.
    if (!d.dead) StoreWrite(request, CellsFor(d));
  }
}

}  // namespace quorvant
