// The devices of mbsrv con? sim: one a unit id (and a listener, with
// `ports`), each with cells of its own that start as the local buffer with
// the map's const and text values in them, a phase and a seed; the map's
// live points computed into the cells a request reads, from the clock, at
// each request; the chosen faults drawn per request.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "modbus/exchange/device_model.h"
#include "modbus/map/simulation.h"
#include "shell/clock.h"

namespace quorvant {

struct SimSetup {
  std::vector<int> units;  // the unit ids simulated, each once
  std::vector<int> dead;   // of those, the ones that never answer
  int ports = 1;           // listeners, one device a unit behind each
  // Modbus TCP: unit 0 and 255 reach the first unit ("whoever listens").
  bool tcp = false;
  FaultPlan faults;
  uint64_t faultSeed = 1;
};

class SimModel : public DeviceModel {
 public:
  SimModel(std::vector<MapPoint> points, const RegisterBuffer& start, Clock& clock,
           SimSetup setup);
  ~SimModel() override;

  DeviceTurn Turn(int port, const SlaveRequest& request) override;
  void Broadcast(int port, const SlaveRequest& request) override;

  const FaultCounts& Faults() const { return faults_; }
  // The cells of the device at the port and unit, as they are now (nothing
  // for a unit not simulated, or one not asked anything yet).
  const RegisterBuffer* CellsOf(int port, int unit) const;

 private:
  struct Device;
  // The device a request for the unit at the port reaches, or -1.
  int IndexOf(int port, uint8_t unit) const;
  RegisterBuffer& CellsFor(Device& d);
  // The exception of the first exception point the range touches, or 0.
  uint8_t PointException(CellRange range) const;
  // Computes the live points the range touches into the device's cells.
  void Fill(Device& d, CellRange range);
  // The points of `of` (a table's, sorted by address) that the range touches.
  template <class F>
  void ForTouched(const std::vector<int>& of, int span, CellRange range, F f) const;

  std::vector<MapPoint> points_;
  std::unique_ptr<RegisterBuffer> start_;
  Clock& clock_;
  int64_t originUs_;
  SimSetup setup_;
  // By table: the live points and the exception points, by address, and the
  // most cells one of them takes.
  std::array<std::vector<int>, 4> live_, exceptions_;
  std::array<int, 4> liveSpan_{}, exceptionSpan_{};
  bool walks_ = false;  // the map has a walk: each device keeps its states
  std::array<int16_t, 256> unitIndex_;
  std::vector<Device> devices_;  // port by port, unit by unit
  FaultCounts faults_;
  uint64_t requests_ = 0;
};

}  // namespace quorvant
