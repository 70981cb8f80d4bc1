// Bounded whole-file reads and whole-line appends (whole files and sets are
// written in file_set.cpp).
#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvant {

std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit) {
  // Non-blocking open: a FIFO without a writer must not hang the console.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Empty is returned only for a failed open; a read that fails later is reported inside the
  // result.
  FilePrefix result = ReadPrefixOf(fd, limit);
  ::close(fd);
  return result;
}

FilePrefix ReadPrefixOf(int fd, size_t limit) {
  FilePrefix result;
  struct stat st {};
  // The size is only a hint for the reservation. The loop reads on to the end or the limit, so a
  // file that grows, or a pipe without a size, is read as well.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    result.bytes.reserve(std::min(limit, static_cast<size_t>(st.st_size)));
  char chunk[65536];
  while (result.bytes.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - result.bytes.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    // What was read before the error stays in the result.
    if (n < 0) {
      result.complete = false;
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.bytes.append(chunk, static_cast<size_t>(n));
  }
  return result;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing would repeat forever, so it ends as a full disk.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A failed append to a regular file is undone by cutting it back to its earlier size: if 30 of 50
// bytes reached a file of 100, it returns to 100. This counts on no other writer appending
// meanwhile.
int AppendWhole(int fd, std::string_view bytes) {
  struct stat st {};
  bool known = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int error = WriteAll(fd, bytes);
  if (error != 0 && known) {
    while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
    }
  }
  return error;
}

WriteOutcome AppendToFile(const std::string& path, std::string_view bytes) {
  WriteOutcome outcome;
  // Asked before the open, because O_CREAT makes a missing file.
  bool existed = !PathMissing(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    outcome.error = errno;
    return outcome;
  }
  outcome.error = AppendWhole(fd, bytes);
  // A failed close counts as an error but does not replace an earlier one.
  if (::close(fd) != 0 && outcome.error == 0) outcome.error = errno;
  outcome.oldKept = outcome.error != 0 && existed;
  return outcome;
}

std::string ErrorText(int error) { return std::strerror(error); }

bool PathMissing(const std::string& path) {
  struct stat st {};
  // Other failures, such as a denied directory, do not count as missing.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void PutLe16(unsigned char* out, uint16_t value) {
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

uint16_t GetLe16(const unsigned char* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t GetLe32(const unsigned char* in) {
  // Widened before the shift, as a top byte of 0x80 or more would overflow int.
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace quorvant
