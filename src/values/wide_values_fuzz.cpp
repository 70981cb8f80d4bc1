// Fuzz target: value texts and register contents through EncodeValue and
// DecodeValue.
//
// Input: the first byte picks the type (low three bits) and the order (next
// two bits); the next eight bytes are four registers, high byte first; the
// rest is a value text. Checked: every value print shows can be stored again
// and then shows the same text; integers come back in the same registers.
#include <stdlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "values/wide_values.h"

namespace {

using quorvant::DecodeValue;
using quorvant::EncodeValue;

void Check(bool ok) {
  if (!ok) abort();
}

bool IsInteger(quorvant::ValueType type) {
  return type != quorvant::ValueType::kF32 && type != quorvant::ValueType::kF64;
}

// The text of `cells` stores again, shows the same, and for an integer type
// gives the same registers.
void RoundTrip(quorvant::ValueLayout layout, const std::vector<uint16_t>& cells) {
  std::string shown = DecodeValue(layout, cells);
  auto again = EncodeValue(layout, shown);
  Check(again.has_value());
  Check(DecodeValue(layout, *again) == shown);
  if (IsInteger(layout.type)) Check(*again == cells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  quorvant::ValueLayout layout{static_cast<quorvant::ValueType>(data[0] & 7),
                               static_cast<quorvant::WordOrder>(data[0] >> 3 & 3)};
  const size_t n = static_cast<size_t>(quorvant::RegisterCount(layout.type));
  std::vector<uint16_t> cells;
  for (size_t i = 0; i < n; ++i) cells.push_back(static_cast<uint16_t>(data[1 + 2 * i] << 8 | data[2 + 2 * i]));
  RoundTrip(layout, cells);
  std::string_view text(reinterpret_cast<const char*>(data) + 9, size - 9);
  if (auto encoded = EncodeValue(layout, text)) {
    Check(encoded->size() == n);
    RoundTrip(layout, *encoded);
  }
  return 0;
}
