// What one read of a device brought, as every output takes it (the poll of a
// connection, each device of a collector): the device, when it was read, how
// its requests went, and each point with its value or the reason it has
// none. Outputs are sinks of readings behind one small interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/clock.h"

namespace quorvant {

struct PointReading {
  std::string name;
  std::string unit;
  std::string text;              // the value as shown; empty when not read
  std::optional<double> number;  // the value, for a point that holds a number
  std::string failure;           // "no answer", "exception 2", ...; empty when read
  bool Read() const { return failure.empty(); }
};

// How one request went, as the metrics name it.
enum class RequestResult : uint8_t { kOk, kNoAnswer, kException, kChecksum, kMalformed };

struct RequestOutcome {
  RequestResult result = RequestResult::kOk;
  uint8_t exceptionCode = 0;  // kException
};

// "ok", "no_answer", "exception_2", "checksum", "malformed".
std::string ResultLabel(const RequestOutcome& outcome);

struct DeviceReading {
  std::string device;  // "con0", or a collector's device name
  // What else names it, for outputs that tag their data: (key, value),
  // connection=con0, unit=1.
  std::vector<std::pair<std::string, std::string>> tags;
  LocalTime at;        // when the read started, local time
  std::vector<RequestOutcome> requests;  // one a request sent
  // The time the answered requests took, summed; only when one was answered.
  std::optional<int64_t> responseUs;
  std::vector<PointReading> points;
  // Every point came.
  bool Whole() const {
    for (const PointReading& p : points)
      if (!p.Read()) return false;
    return !points.empty();
  }
};

// What an output keeps for later, for the metrics of the outputs
// themselves: messages waiting in memory, in the spool, and dropped.
struct OutputCounters {
  std::string output;  // "mqtt", "influx", ...
  int64_t queued = 0;
  int64_t spooled = 0;
  int64_t dropped = 0;
};

// An output: takes each reading as it comes. Whatever it speaks to is
// served from the program's waits (link/waiter.h ServedSource).
class Output {
 public:
  virtual ~Output() = default;
  virtual void Take(const DeviceReading& reading) = 0;
};

}  // namespace quorvant
