// The serial link.
#include "modbus/link/link.h"

namespace quorvant {

namespace {
constexpr size_t kMaxWriteText = 255;  // what one WriteText call sends at most
}  // namespace

void SerialLink::Send(std::string_view frame) {
  if (!paced_) {
    port_.WriteFrame(frame);
    return;
  }
  // Longer frames (writes of many registers) go in pieces rather than cut short.
  for (size_t at = 0; at < frame.size(); at += kMaxWriteText)
    port_.WriteText(frame.substr(at, kMaxWriteText));
}

}  // namespace quorvant
