// Spool files as a kill, a full disk or another program may leave them: any
// bytes are scanned without reading past them, and every record found is
// whole and holds its checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sys/file_io.h"
#include "sys/intent_record.h"
#include "sys/record_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvant;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const RecordScan scan = ScanRecords(bytes);
  if (!scan.valid) return scan.records.empty() ? 0 : (std::abort(), 0);
  size_t at = kRecordLogMagic.size();
  for (const RecordScan::Record& r : scan.records) {
    if (r.offset != at + kRecordHeadBytes || r.offset + r.length > size) std::abort();
    const auto* head = reinterpret_cast<const unsigned char*>(data + at);
    if (GetLe32(head) != r.length || GetLe32(head + 4) != Crc32(bytes.substr(r.offset, r.length)))
      std::abort();
    at = r.offset + r.length;
  }
  if (scan.end != at || scan.end > size) std::abort();
  // What was found reads the same again when the tail is cut off.
  if (ScanRecords(bytes.substr(0, scan.end)).records.size() != scan.records.size()) std::abort();
  return 0;
}
