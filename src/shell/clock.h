// Time of day and waiting. The real clock reads the host; tests drive a fake.
#pragma once

#include <cstdint>
#include <string>

namespace quorvant {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;  // within the second, 0-999999
  int utcOffsetSeconds = 0;  // local time minus UTC (3600 for +01:00)
};

// ISO 8601 without a zone: 2024-02-11T09:05:00.123 with the milliseconds,
// 2024-02-11T09:05:00.123456 with `fractionDigits` 6 (1..6).
std::string IsoLocalTime(const LocalTime& time, int fractionDigits = 3);
// RFC 3339 with the milliseconds and the zone: 2024-02-11T09:05:00.123+01:00,
// or ...Z where local time is UTC.
std::string Rfc3339Time(const LocalTime& time);
// Nanoseconds since 1970-01-01T00:00:00Z (microseconds are all it holds).
int64_t UnixNs(const LocalTime& time);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Milliseconds of a monotonic clock.
  virtual int64_t MonotonicMs() = 0;
  // Microseconds of the same clock, for the character times of a line.
  virtual int64_t MonotonicUs() = 0;
  virtual void Delay(int milliseconds) = 0;
  // A wait in microseconds; a clock that counts milliseconds waits the
  // whole milliseconds that cover it.
  virtual void DelayUs(int64_t microseconds) {
    if (microseconds > 0) Delay(static_cast<int>((microseconds + 999) / 1000));
  }
};

class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  int64_t MonotonicMs() override;
  int64_t MonotonicUs() override;
  void Delay(int milliseconds) override;
  void DelayUs(int64_t microseconds) override;
};

}  // namespace quorvant
