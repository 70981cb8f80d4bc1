// Bounded whole-file reads and checked writes.
#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvant {

std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit) {
  // Non-blocking open: a FIFO without a writer must not hang the console.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  FilePrefix result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    result.bytes.reserve(std::min(limit, static_cast<size_t>(st.st_size)));
  char chunk[65536];
  while (result.bytes.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - result.bytes.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.complete = false;
      break;
    }
    if (n == 0) break;
    result.bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

namespace {

// Writes everything to the open file; 0 or the errno. A write that makes no
// progress counts as a full disk.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The first errno of writing, flushing to the disk and closing.
int WriteSyncClose(int fd, std::string_view bytes) {
  int error = WriteAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// One file of a set on its way: the name it replaces (a symbolic link is
// followed, so the link stays), its temporary file and whether an old file
// stood there.
struct Pending {
  std::string target;
  std::string temp;
  bool existed = false;
  bool inPlace = false;  // a device or FIFO, written where it is
  // A file whose folder refuses a temporary file, opened to be rewritten
  // where it is, with the room for its new bytes already taken.
  int reserved = -1;
  off_t oldSize = 0;
};

// The file `path` names (through a symbolic link) and what stands there now.
Pending TargetOf(const std::string& path) {
  Pending p;
  p.target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      p.target = real;
      std::free(real);
    }
  }
  if (::stat(p.target.c_str(), &st) == 0) {
    p.existed = true;
    p.inPlace = !S_ISREG(st.st_mode);
  }
  return p;
}

// Writes the temporary file beside the target, with the old file's rights
// and owner; 0 or the errno (nothing is left behind on failure).
int WriteTemp(Pending& p, std::string_view bytes) {
  size_t slash = p.target.rfind('/');
  std::string folder = slash == std::string::npos ? "" : p.target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? p.target : p.target.substr(slash + 1);
  p.temp = folder + "." + name + ".XXXXXX";
  int fd = ::mkstemp(p.temp.data());
  if (fd < 0) {
    int error = errno;
    p.temp.clear();
    return error;
  }
  struct stat st {};
  if (p.existed && ::stat(p.target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner cannot be given without the right to; the rights stay.
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int error = WriteSyncClose(fd, bytes);
  if (error != 0) {
    ::unlink(p.temp.c_str());
    p.temp.clear();
  }
  return error;
}

// The folder's rights refuse a new file there (the file itself may still
// be writable).
bool FolderRefused(int error) { return error == EACCES || error == EPERM; }

// Gives back the room of a reservation that will not be written: the file
// keeps its old bytes and length (and is not touched when the reservation
// did not lengthen it).
void ReleaseReserved(Pending& p) {
  if (p.reserved < 0) return;
  struct stat st {};
  if (::fstat(p.reserved, &st) != 0 || st.st_size != p.oldSize) {
    while (::ftruncate(p.reserved, p.oldSize) != 0 && errno == EINTR) {
    }
  }
  ::close(p.reserved);
  p.reserved = -1;
}

// Opens the old file for rewriting where it is, without cutting it, and
// takes the disk room for `length` bytes first: when the disk has no room,
// the file is left as it was (any room taken before the failure is given
// back) and nothing is written. 0 or the errno.
int ReserveInPlace(Pending& p, size_t length) {
  // Read access too where the file allows it: where the file system cannot
  // reserve room itself, the C library does it by reading and writing.
  int fd = ::open(p.target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES) fd = ::open(p.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  p.oldSize = st.st_size;
  if (length > 0) {
    do {
      error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    } while (error == EINTR);
  }
  p.reserved = fd;
  if (error != 0) ReleaseReserved(p);
  return error;
}

// Writes the new bytes over the reserved file from its start, cuts it to
// their length and flushes it to the disk. 0 or the errno.
int RewriteReserved(Pending& p, std::string_view bytes) {
  int fd = p.reserved;
  p.reserved = -1;
  int error = WriteAll(fd, bytes);
  if (error == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int WriteInPlace(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

WriteOutcome WriteWholeFile(const std::string& path, std::string_view bytes) {
  return WriteFileSet({FileContent{path, std::string(bytes)}});
}

WriteOutcome WriteFileSet(const std::vector<FileContent>& files) {
  std::vector<Pending> pending;
  WriteOutcome outcome;
  auto fail = [&](int error) {
    for (Pending& p : pending) {
      if (!p.temp.empty()) ::unlink(p.temp.c_str());
      ReleaseReserved(p);
    }
    outcome.error = error;
    return outcome;
  };
  for (const FileContent& file : files) {
    pending.push_back(TargetOf(file.path));
    outcome.oldKept = outcome.oldKept || (pending.back().existed && !pending.back().inPlace);
  }
  // A folder in the way fails the set before anything is written.
  for (size_t i = 0; i < pending.size(); ++i) {
    struct stat st {};
    if (pending[i].inPlace && ::stat(pending[i].target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      outcome.failed = i;
      return fail(EISDIR);
    }
  }
  // A folder that refuses the temporary file while the old file is writable:
  // that file is rewritten where it is, once every file of the set has its
  // new bytes on the disk or its room reserved.
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].inPlace) continue;
    outcome.failed = i;
    int error = WriteTemp(pending[i], files[i].bytes);
    if (error != 0 && FolderRefused(error) && pending[i].existed)
      error = ReserveInPlace(pending[i], files[i].bytes.size());
    if (error != 0) return fail(error);
  }
  // Every new file is on the disk: now they take the old ones' places. The
  // old files stay reachable under a second name until all have been renamed.
  std::vector<std::string> saved(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (p.inPlace || p.reserved >= 0 || !p.existed || pending.size() == 1) continue;
    saved[i] = p.temp + ".old";
    if (::link(p.target.c_str(), saved[i].c_str()) != 0) saved[i].clear();
  }
  auto dropSaved = [&] {
    for (const std::string& name : saved)
      if (!name.empty()) ::unlink(name.c_str());
  };
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (p.inPlace || p.reserved >= 0) continue;
    if (::rename(p.temp.c_str(), p.target.c_str()) == 0) {
      p.temp.clear();
      continue;
    }
    int error = errno;
    outcome.failed = i;
    for (size_t j = 0; j < i; ++j) {
      if (pending[j].inPlace || pending[j].reserved >= 0) continue;
      if (!saved[j].empty()) {
        if (::rename(saved[j].c_str(), pending[j].target.c_str()) != 0) outcome.oldKept = false;
      } else if (!pending[j].existed) {
        ::unlink(pending[j].target.c_str());
      } else {
        outcome.oldKept = false;  // replaced, and no second name to put back
      }
    }
    dropSaved();
    return fail(error);
  }
  dropSaved();
  outcome.oldKept = false;
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    // With the room taken, only a failing device stops a rewrite.
    int error = p.reserved >= 0 ? RewriteReserved(p, files[i].bytes)
                : p.inPlace     ? WriteInPlace(p.target, files[i].bytes)
                                : 0;
    if (error != 0) {
      outcome.failed = i;
      return fail(error);
    }
    SyncFolderOf(p.target);
  }
  return outcome;
}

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
  bool existed = !PathMissing(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    outcome.error = errno;
    return outcome;
  }
  outcome.error = AppendWhole(fd, bytes);
  if (::close(fd) != 0 && outcome.error == 0) outcome.error = errno;
  outcome.oldKept = outcome.error != 0 && existed;
  return outcome;
}

std::string ErrorText(int error) { return std::strerror(error); }

bool PathMissing(const std::string& path) {
  struct stat st {};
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
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace quorvant
