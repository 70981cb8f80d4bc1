// The host clock: local time of day and a monotonic millisecond counter.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "shell/clock.h"
#include "sys/process_signals.h"

namespace quorvant {

// Reads the host's wall clock and monotonic clock, turns local times into text or Unix
// nanoseconds, and sleeps. SystemClock::Now splits the real-time clock into calendar fields plus
// the UTC offset; Rfc3339Time and UnixNs need that offset for the zone suffix and the UTC instant.
// Delay goes through DelayUs, which waits on the monotonic clock, so setting the wall clock does
// not change its length.
std::string IsoLocalTime(const LocalTime& t, int fractionDigits) {
  int fraction = t.microsecond;
  // Drops digits without rounding: 987654 at 3 digits gives 987, so the fraction cannot carry into
  // the seconds.
  for (int d = 6; d > fractionDigits; --d) fraction /= 10;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%0*d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, fractionDigits, fraction);
  return buf;
}

std::string Rfc3339Time(const LocalTime& t) {
  std::string out = IsoLocalTime(t, 3);
  if (t.utcOffsetSeconds == 0) return out + "Z";
  // The sign is printed separately: -12600 seconds gives 210 minutes and "-03:30".
  const int minutes = (t.utcOffsetSeconds < 0 ? -t.utcOffsetSeconds : t.utcOffsetSeconds) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", t.utcOffsetSeconds < 0 ? '-' : '+',
                minutes / 60 % 100, minutes % 60);
  return out + zone;
}

int64_t UnixNs(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // timegm reads the fields as UTC, so the offset is taken off: 12:00 at +3600 is 11:00 UTC.
  const int64_t seconds = static_cast<int64_t>(timegm(&tm)) - t.utcOffsetSeconds;
  return seconds * 1'000'000'000 + int64_t{t.microsecond} * 1000;
}

LocalTime SystemClock::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  localtime_r(&now.tv_sec, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(now.tv_nsec / 1000), static_cast<int>(tm.tm_gmtoff)};
}

int64_t SystemClock::MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::MonotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::Delay(int milliseconds) { DelayUs(int64_t{milliseconds} * 1000); }

void SystemClock::DelayUs(int64_t microseconds) {
  if (microseconds <= 0) return;
  // A signal wakes the sleep; a stop request ends it, other signals do not.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += static_cast<time_t>(microseconds / 1'000'000);
  end.tv_nsec += static_cast<long>(microseconds % 1'000'000) * 1000;
  // clock_nanosleep rejects tv_nsec of a full second or more. Both parts are below one second, so
  // one carry is enough.
  if (end.tv_nsec >= 1'000'000'000) {
    end.tv_sec += 1;
    end.tv_nsec -= 1'000'000'000;
  }
  // The deadline is absolute, so resuming after a signal does not lengthen the delay.
  while (StopSignal() == 0 &&
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

}  // namespace quorvant
