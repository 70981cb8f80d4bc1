// The held-bytes mark every wait starts with.
#include "modbus/link/waiter.h"

namespace quorvant {

bool MarkHeld(std::span<WaitItem> items) {
  bool any = false;
  for (WaitItem& item : items) {
    if (item.read && item.what->Holds()) {
      item.readable = true;
      any = true;
    }
  }
  return any;
}

}  // namespace quorvant
