// Whole-file reads and writes: bounded reads that keep what arrived before an
// error or the end, and writes that report any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  int error = 0;         // then its errno
};
std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit);
// The same from an open file, from where it stands.
FilePrefix ReadPrefixOf(int fd, size_t limit);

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
// was (only a crash during the rewrite can leave a mix). Temporary files an
// earlier save of the name left behind (killed) are removed first.
WriteOutcome WriteWholeFile(const std::string& path, std::string_view bytes);

// A set of files written together (a register image's .bdt and .wdt):
// every temporary file is written first (or, in a refusing folder, the room
// for every rewrite reserved), and only then are all renamed into place and
// rewritten; a rename that fails puts back the files already replaced. A
// kill at any moment leaves the set all old or all new once the set is next
// loaded or saved (RecoverFileSet).
struct FileContent {
  std::string path;
  std::string bytes;
};
WriteOutcome WriteFileSet(const std::vector<FileContent>& files);

// A set written a file at a time, for a command that asks before each file
// (savecfg): Add puts a file's new bytes on the disk beside it, its old file
// untouched; Commit puts every added file in place as WriteFileSet does.
// What is not committed is removed with the object. `set` names every file
// the set may hold, first the one its intent record is named after; an
// interrupted save of it is finished or undone first.
class FileSetWrite {
 public:
  explicit FileSetWrite(const std::vector<std::string>& set);
  ~FileSetWrite();
  FileSetWrite(const FileSetWrite&) = delete;
  FileSetWrite& operator=(const FileSetWrite&) = delete;

  // `failed` is the file's index among those added.
  WriteOutcome Add(const std::string& path, std::string_view bytes);
  WriteOutcome Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What RecoverFileSet found of an earlier save of the set.
enum class SetRecovery {
  kNone,        // no intent record
  kFinished,    // a complete record: its new files were put in place
  kRolledBack,  // an incomplete record: the old files stay, the new removed
  kBusy,        // a save of the set is under way, or a rename failed: left
};
// Finishes or undoes a save of the set that a kill cut short, and removes
// the temporary files such saves left beside its files (see file_set.cpp).
SetRecovery RecoverFileSet(const std::vector<std::string>& set);

// Where the intent record of a set whose first file is `first` is kept:
// ".NAME.pending" beside it.
std::string IntentRecordPath(const std::string& first);

// Writes everything to the open file; 0 or the errno. A write that makes no
// progress counts as a full disk.
int WriteAll(int fd, std::string_view bytes);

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
