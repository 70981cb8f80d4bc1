// The intent record of a set of files being saved together: which new file
// takes which name, with its length and checksum, so that a save cut short
// by a kill can be finished or undone at the next load or save of the set.
//
//   quorvant file set\n
//   file LENGTH CRC SUFFIX OLD|NONE TARGET\n    one line a file
//   end CRC\n
//
// LENGTH is decimal; CRC eight lower-case hex digits of the CRC-32 of the
// file's new bytes; SUFFIX the six letters or digits of its temporary file,
// ".NAME.SUFFIX" beside TARGET (NAME the last part of TARGET); OLD when a
// file stood under TARGET (kept meanwhile as ".NAME.SUFFIX.old"), NONE when
// the save creates it; TARGET the path, "%", bytes up to the blank and DEL
// written as %XX. The CRC of the end line is that of every byte before it,
// so a record a kill cut short is not taken; NUL bytes may follow it (the
// room taken for the record before it was written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

// CRC-32 of IEEE 802.3: polynomial 0x04C11DB7 reflected, start and final
// xor 0xFFFFFFFF; Crc32("123456789") == 0xCBF43926.
uint32_t Crc32(std::string_view bytes);

struct IntentEntry {
  uint64_t length = 0;
  uint32_t crc = 0;
  std::string suffix;  // of the temporary file: 6 letters or digits
  bool hadOld = false;
  std::string target;
};

// A record larger than this is not one of ours.
constexpr size_t kMaxIntentRecordBytes = 64 * 1024;
constexpr size_t kMaxIntentEntries = 16;

std::string EncodeIntentRecord(const std::vector<IntentEntry>& entries);

// The entries of a whole record; nothing for a record cut short, changed or
// malformed (every field checked, every length bounded).
std::optional<std::vector<IntentEntry>> ParseIntentRecord(std::string_view text);

// Six letters or digits, as mkstemp makes them.
bool IsTempSuffix(std::string_view text);

}  // namespace quorvant
