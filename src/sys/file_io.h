// Whole-file reads and writes: bounded reads that keep what arrived before an
// error or the end, and writes that report any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

// Text files end their lines with CR LF.
constexpr std::string_view kFileLineEnd = "\r\n";

// Up to `limit` bytes from the start of the file. A read error after some
// bytes gives those bytes with `complete` false; nothing when the file cannot
// be opened.
struct FilePrefix {
  std::string bytes;
  bool complete = true;  // false when reading stopped on an error
};
std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit);

// How a write went: the errno of the first failure (0 when it was written)
// and whether a file that stood under the name before is left as it was.
struct WriteOutcome {
  int error = 0;
  bool oldKept = false;
  size_t failed = 0;  // of a set: the index of the file that failed
  bool ok() const { return error == 0; }
};

// Writes the whole file: `bytes` go to a temporary file in the same folder,
// reach the disk, and the temporary file is renamed over the old one, so a
// full disk or a crash leaves either the old file or the new one, never a
// piece. The old file's rights are kept. A name that is not a regular file
// (a device, a FIFO) is written in place. A writable old file in a folder
// whose rights refuse the temporary file is rewritten where it is, once the
// disk room for its new bytes is reserved: a full disk still leaves it as it
// was (only a crash during the rewrite can leave a mix).
WriteOutcome WriteWholeFile(const std::string& path, std::string_view bytes);

// A set of files written together (a register image's .bdt and .wdt):
// every temporary file is written first (or, in a refusing folder, the room
// for every rewrite reserved), and only then are all renamed into place and
// rewritten; a rename that fails puts back the files already replaced.
struct FileContent {
  std::string path;
  std::string bytes;
};
WriteOutcome WriteFileSet(const std::vector<FileContent>& files);

// Appends `bytes` (one or more whole lines) to the open file as one piece:
// a short write is continued, and a write that fails cuts the file back to
// its length before, so the file always ends on a whole line. 0 or the errno.
int AppendWhole(int fd, std::string_view bytes);
// AppendWhole to the file at `path`, created when missing.
WriteOutcome AppendToFile(const std::string& path, std::string_view bytes);

// "No space left on device" for ENOSPC: the system's text of an errno.
std::string ErrorText(int error);

// True only when nothing at all exists under the name (not even a folder).
bool PathMissing(const std::string& path);

// Little-endian numbers in byte buffers.
void PutLe16(unsigned char* out, uint16_t value);
void PutLe32(unsigned char* out, uint32_t value);
uint16_t GetLe16(const unsigned char* in);
uint32_t GetLe32(const unsigned char* in);

}  // namespace quorvant
