// The fake clock.
#include "testing/fake_clock.h"

#include <ctime>

namespace quorvant::testing {

LocalTime FakeClock::Now() {
  std::tm tm{};
  tm.tm_year = base_.year - 1900;
  tm.tm_mon = base_.month - 1;
  tm.tm_mday = base_.day;
  tm.tm_hour = base_.hour;
  tm.tm_min = base_.minute;
  // May run past 59; timegm carries the excess over, so 09:05:00 plus 3661 seconds becomes
  // 10:06:01.
  tm.tm_sec = base_.second + static_cast<int>((us_ - baseUs_) / 1000000);
  std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec,
          static_cast<int>((us_ - baseUs_) % 1000000)};
}

void FakeClock::SetTime(int year, int month, int day, int hour, int minute, int second) {
  base_ = {year, month, day, hour, minute, second};
  // Wall time counts on from this moment with its microseconds at zero, while the monotonic time
  // does not jump.
  baseUs_ = us_;
}

}  // namespace quorvant::testing
