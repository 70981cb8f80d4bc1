// Test doubles of the serial port and the program state.
#include "testing/fixture.h"

namespace quorvant::testing {

// Plays the serial port from queued bytes and collects what is written, and runs command lines on
// a fresh program state. A refused open still records the name but is not counted in `opens`.
bool FakeSerialPort::OpenPort(const std::string& name, int, int, int, int) {
  lastName = name;
  if (refuse) return false;
  open = true;
  ++opens;
  return true;
}

uint8_t FakeSerialPort::ReadByte() {
  if (!open || incoming.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(incoming.front());
  incoming.pop_front();
  return b;
}

void FakeSerialPort::WriteText(std::string_view bytes) {
  // Text is cut at 255 bytes, so 300 leave 255 in `written`; WriteFrame takes any length.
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
