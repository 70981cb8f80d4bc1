// Fuzz target of the MO reader: any bytes, read as a catalog, must neither
// read outside them nor leave a message empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/translation.h"

namespace {

// Most random inputs fail the magic number; the same bytes are also tried
// behind a valid header start of either byte order, so that the tables and
// strings get exercised.
void Check(std::string_view bytes) {
  quorvant::MessageCatalog catalog;
  quorvant::ApplyCatalogBytes(catalog, bytes);
  for (int i = 0; i < quorvant::kMessageCount; ++i)
    if (catalog.Text(static_cast<quorvant::MessageId>(i)).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  Check(raw);
  for (const char* magic : {"\xDE\x12\x04\x95", "\x95\x04\x12\xDE"}) {
    // Exactly sized, so that the sanitizer sees a read past the end.
    std::vector<char> framed(magic, magic + 4);
    framed.insert(framed.end(), raw.begin(), raw.end());
    Check(std::string_view(framed.data(), framed.size()));
  }
  return 0;
}
