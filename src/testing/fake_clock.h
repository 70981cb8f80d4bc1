// The clock of the tests: it moves only when the program waits or the test
// moves it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "shell/clock.h"

namespace quorvant::testing {

// Time starts at 2024-02-11 09:05:00 and moves only by Delay or Advance.
class FakeClock : public Clock {
 public:
  LocalTime Now() override;
  int64_t MonotonicMs() override { return us_ / 1000; }
  int64_t MonotonicUs() override { return us_; }
  void Delay(int milliseconds) override { us_ += 1000 * int64_t{milliseconds}; }
  void DelayUs(int64_t microseconds) override { us_ += std::max<int64_t>(microseconds, 0); }
  void Advance(int milliseconds) { us_ += 1000 * int64_t{milliseconds}; }
  void AdvanceUs(int64_t microseconds) { us_ += microseconds; }
  void SetTime(int year, int month, int day, int hour, int minute, int second);

 private:
  LocalTime base_{2024, 2, 11, 9, 5, 0};
  int64_t baseUs_ = 0;
  int64_t us_ = 0;
};

}  // namespace quorvant::testing
