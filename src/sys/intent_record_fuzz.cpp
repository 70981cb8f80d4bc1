// Fuzz target: any bytes as the intent record a kill left beside a set.
// Checked: a record that reads has entries within the bounds, each with a
// temporary-file suffix and a path; written again it reads the same.
#include <cstdlib>
#include <string_view>

#include "sys/intent_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  auto Check = [](bool ok) {
    if (!ok) std::abort();
  };
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = ParseIntentRecord(bytes);
  if (!entries) return 0;
  Check(!entries->empty() && entries->size() <= kMaxIntentEntries);
  for (const IntentEntry& e : *entries) Check(IsTempSuffix(e.suffix) && !e.target.empty());
  const std::string again = EncodeIntentRecord(*entries);
  auto back = ParseIntentRecord(again);
  Check(back && back->size() == entries->size());
  for (size_t i = 0; i < back->size(); ++i) {
    const IntentEntry &a = (*entries)[i], &b = (*back)[i];
    Check(a.length == b.length && a.crc == b.crc && a.suffix == b.suffix &&
          a.hadOld == b.hadOld && a.target == b.target);
  }
  // One spelling: the text read is the text written, but for trailing NULs.
  std::string_view text = bytes;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  Check(text == again);
  return 0;
}
