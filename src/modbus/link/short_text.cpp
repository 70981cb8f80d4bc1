// The fixed-width text field of the connection tables.
#include <algorithm>

#include "modbus/link/connections.h"

namespace quorvant {

std::string ShortText::Str() const {
  return std::string(chars.data(), std::min<size_t>(length, chars.size()));
}

void ShortText::Assign(const std::string& text) {
  size_t n = std::min(text.size(), chars.size());
  length = static_cast<uint8_t>(n);
  std::copy_n(text.begin(), n, chars.begin());
}

}  // namespace quorvant
