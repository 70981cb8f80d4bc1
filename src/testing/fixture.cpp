// Test doubles of the clock and the serial port.
#include "testing/fixture.h"

#include <ctime>

namespace quorvant::testing {

// Adds the whole seconds elapsed since SetTime to the base time and lets timegm carry them over:
// 09:05:00 plus 3700 seconds becomes 10:06:40. Working in UTC keeps the host's time zone out of
// the result.
LocalTime FakeClock::Now() {
  std::tm tm{};
  tm.tm_year = base_.year - 1900;
  tm.tm_mon = base_.month - 1;
  tm.tm_mday = base_.day;
  tm.tm_hour = base_.hour;
  tm.tm_min = base_.minute;
  tm.tm_sec = base_.second + static_cast<int>((us_ - baseUs_) / 1000000);
  std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec,
          static_cast<int>((us_ - baseUs_) % 1000000)};
}

// Sets only the calendar time; the monotonic readings continue unchanged.
void FakeClock::SetTime(int year, int month, int day, int hour, int minute, int second) {
  base_ = {year, month, day, hour, minute, second};
  baseUs_ = us_;
}

bool FakeSerialPort::OpenPort(const std::string& name, int, int, int, int) {
  // Recorded even when the open is refused, while opens counts successes only.
  lastName = name;
  if (refuse) return false;
  open = true;
  ++opens;
  return true;
}

uint8_t FakeSerialPort::ReadByte() {
  // A 0 here looks like a received zero byte, so DataAvailable has to be asked first.
  if (!open || incoming.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(incoming.front());
  incoming.pop_front();
  return b;
}

void FakeSerialPort::WriteText(std::string_view bytes) {
  // Text is cut to its first 255 bytes; WriteFrame has no such limit.
  if (bytes.size() > 255) bytes = bytes.substr(0, 255);
  written.append(bytes);
  if (onWrite) onWrite(*this, written);
}

void FakeSerialPort::WriteFrame(std::string_view bytes) {
  written.append(bytes);
  ++frameWrites;
  if (onWrite) onWrite(*this, written);
}

std::string Fixture::Run(std::initializer_list<const char*> lines) {
  for (const char* line : lines) Dispatch(ctx, line);
  return console.Take();
}

std::string Fixture::Run(std::string_view line) {
  Dispatch(ctx, line);
  return console.Take();
}

}  // namespace quorvant::testing
