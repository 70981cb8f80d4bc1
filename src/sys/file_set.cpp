// Saves of whole files and of sets of files, and what the next load or save
// of a set does about a save that was killed.
//
// A save of a set of files, step by step, and what a kill at each step leaves
// for the next load or save of the set (RecoverFileSet) to find:
//   1. Each file's new bytes go to its temporary file ".NAME.XXXXXX" beside
//      it and are flushed to the disk; the old files are not touched. The
//      intent record ".FIRST.pending" is created, empty, when the second file
//      is added, with the room for its text taken. A kill: the record is
//      empty (incomplete), so the set is rolled back: the temporary files go,
//      the old files stay.
//   2. Each old file gets a second name, ".NAME.XXXXXX.old" (a hard link).
//   3. The record gets its text: for every new file its target, temporary
//      file, length and CRC-32, and whether an old file stood there (see
//      intent_record.h); it is flushed. A kill while it is written leaves a
//      record whose closing CRC does not match: rolled back as in 1. Once it
//      is complete, every new file is whole on the disk, so the set is
//      finished: each temporary file still there is renamed over its target.
//   4. The temporary files are renamed over the old files one by one. A
//      kill: the complete record finishes the rest; a file whose temporary
//      file is gone already holds the new bytes, as its length and CRC show.
//   5. The record is removed: from here the set is new. A kill leaves only
//      the second names of 2, removed as leftovers.
//   6. The second names are removed.
// A rename that fails in 4 puts back the old files from their second names,
// then removes the record; a kill meanwhile leaves a complete record whose
// files are not all new, and the rollback puts back every file that still
// holds its new bytes. A set of one file needs no record: its rename is one
// step, and a kill leaves at most its temporary file.
//
// A save holds an exclusive flock on each of its temporary files and on its
// record for as long as they exist: another run of the program recovering
// the set, or removing leftovers, leaves a live save's files alone.
//
// A folder whose rights refuse new files (EACCES, EPERM) takes no temporary
// file and no record. An old file there that may be written is rewritten
// where it is, once the room for its new bytes is reserved, so a full disk
// leaves it as it was; but a kill during the rewrites can leave a file cut
// short, or a set part old and part new, and nothing finishes it later.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "sys/file_io.h"
#include "sys/intent_record.h"

namespace quorvant {

namespace {

// The folder of a path with its slash ("" for none) and the name in it.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolderOf(const std::string& path) {
  std::string folder = FolderOf(path);
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

std::string TempPath(const std::string& target, std::string_view suffix) {
  return FolderOf(target) + "." + NameOf(target) + "." + std::string(suffix);
}

std::string SecondName(const std::string& temp) { return temp + ".old"; }

// Takes the lock of the open file and checks that `path` still names it:
// false when another run holds the lock or the name went to another file.
bool LockAsNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
         ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Opens a file of ours to take its lock, for writing where its rights
// refuse reading; -1 when neither is allowed.
int OpenForLock(const std::string& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
  return fd;
}

// True when a regular file at `path` holds exactly the bytes `e` describes.
bool Holds(const std::string& path, const IntentEntry& e) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != e.length)
    return false;
  std::optional<FilePrefix> read = ReadFilePrefix(path, e.length + 1);
  return read && read->complete && read->bytes.size() == e.length && Crc32(read->bytes) == e.crc;
}

// One file of a set on its way: the name it replaces (a symbolic link is
// followed, so the link stays), its temporary file and whether an old file
// stood there.
struct Pending {
  std::string target;
  std::string temp;
  int tempFd = -1;  // open and locked while the temporary file exists
  bool existed = false;
  bool inPlace = false;  // a device or FIFO, written where it is
  // A file whose folder refuses a temporary file, opened to be rewritten
  // where it is, with the room for its new bytes already taken.
  int reserved = -1;
  off_t oldSize = 0;
  std::string bytes;  // of a file written where it is, kept for the commit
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

void DropTemp(Pending& p) {
  if (p.tempFd < 0) return;
  ::unlink(p.temp.c_str());
  ::close(p.tempFd);
  p.tempFd = -1;
  p.temp.clear();
}

// Writes the temporary file beside the target and flushes it, keeping it
// open and locked; 0 or the errno (nothing is left behind on failure). It
// gets the old file's rights only just before its rename (GiveRights): until
// then its owner may always open it to test its lock.
int WriteTemp(Pending& p, std::string_view bytes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    p.temp = TempPath(p.target, "XXXXXX");
    int fd = ::mkostemp(p.temp.data(), O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      p.temp.clear();
      return error;
    }
    // Another run removing leftovers took the brand-new file: a new name.
    if (!LockAsNamed(fd, p.temp)) {
      ::close(fd);
      continue;
    }
    p.tempFd = fd;
    int error = WriteAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) DropTemp(p);
    return error;
  }
  p.temp.clear();
  return EBUSY;
}

// The old file's rights and owner, or the new-file rights of the umask.
void GiveRights(const Pending& p) {
  struct stat st {};
  if (p.existed && ::stat(p.target.c_str(), &st) == 0) {
    ::fchmod(p.tempFd, st.st_mode & 07777);
    if (::fchown(p.tempFd, st.st_uid, st.st_gid) != 0) {
      // Another owner cannot be given without the right to; the rights stay.
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(p.tempFd, 0666 & ~mask);
  }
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

int Reserve(int fd, size_t length) {
  int error = 0;
  if (length > 0) {
    do {
      error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
    } while (error == EINTR);
  }
  return error;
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
  p.reserved = fd;
  error = Reserve(fd, length);
  if (error != 0) ReleaseReserved(p);
  return error;
}

// Writes the new bytes over the reserved file from its start, cuts it to
// their length and flushes it to the disk. 0 or the errno.
int RewriteReserved(Pending& p) {
  int fd = p.reserved;
  p.reserved = -1;
  int error = WriteAll(fd, p.bytes);
  if (error == 0 && ::ftruncate(fd, static_cast<off_t>(p.bytes.size())) != 0) error = errno;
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

void Drop(Pending& p) {
  DropTemp(p);
  ReleaseReserved(p);
}

// Removes the temporary files and second names ".NAME.XXXXXX[.old]" that
// saves of the targets left beside them, but those a live save holds.
void RemoveLeftovers(const std::vector<std::string>& targets) {
  std::vector<std::string> folders;
  for (const std::string& target : targets)
    if (std::find(folders.begin(), folders.end(), FolderOf(target)) == folders.end())
      folders.push_back(FolderOf(target));
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      for (const std::string& target : targets) {
        const std::string prefix = "." + NameOf(target) + ".";
        if (FolderOf(target) != folder || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = name.substr(prefix.size());
        if (rest.size() == 10 && rest.substr(6) == ".old") rest = rest.substr(0, 6);
        if (IsTempSuffix(rest)) names.emplace_back(name);
      }
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      const std::string path = folder + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      int fd = OpenForLock(path);
      if (fd < 0) continue;
      if (LockAsNamed(fd, path)) ::unlink(path.c_str());
      ::close(fd);
    }
  }
}

// Every entry names a different file of the set.
bool NamesFilesOf(const std::vector<IntentEntry>& entries,
                  const std::vector<std::string>& targets) {
  std::vector<std::string> named;
  for (const IntentEntry& e : entries) {
    if (std::find(targets.begin(), targets.end(), e.target) == targets.end() ||
        std::find(named.begin(), named.end(), e.target) != named.end())
      return false;
    named.push_back(e.target);
  }
  return true;
}

// The rule for a record a kill left: complete, naming files of the set and
// with every new file whole (in its temporary file, or already renamed into
// place), the set is finished; otherwise it is rolled back.
SetRecovery RecoverFromRecord(const std::string& record, const std::vector<std::string>& targets) {
  int fd = OpenForLock(record);
  if (fd < 0) return errno == ENOENT ? SetRecovery::kNone : SetRecovery::kBusy;
  if (!LockAsNamed(fd, record)) {
    ::close(fd);
    return SetRecovery::kBusy;
  }
  FilePrefix text = ReadPrefixOf(fd, kMaxIntentRecordBytes + 1);
  std::optional<std::vector<IntentEntry>> entries = ParseIntentRecord(text.bytes);
  if (entries && !NamesFilesOf(*entries, targets)) entries.reset();
  auto whole = [](const IntentEntry& e) {
    return Holds(TempPath(e.target, e.suffix), e) || Holds(e.target, e);
  };
  SetRecovery result = SetRecovery::kRolledBack;
  if (entries && std::all_of(entries->begin(), entries->end(), whole)) {
    result = SetRecovery::kFinished;
    for (const IntentEntry& e : *entries) {
      const std::string temp = TempPath(e.target, e.suffix);
      if (Holds(temp, e) && ::rename(temp.c_str(), e.target.c_str()) != 0) {
        ::close(fd);  // the record stays for a later try
        return SetRecovery::kBusy;
      }
      SyncFolderOf(e.target);
    }
  } else if (entries) {
    // Complete, but not every file whole: a failed save was putting back
    // its old files. Those still holding their new bytes go back too.
    for (const IntentEntry& e : *entries) {
      if (!Holds(e.target, e)) continue;
      const std::string old = SecondName(TempPath(e.target, e.suffix));
      if (!e.hadOld)
        ::unlink(e.target.c_str());
      else if (::rename(old.c_str(), e.target.c_str()) == 0)
        SyncFolderOf(e.target);
    }
  }
  ::unlink(record.c_str());
  ::close(fd);
  SyncFolderOf(record);
  return result;
}

}  // namespace

std::string IntentRecordPath(const std::string& first) {
  return FolderOf(first) + "." + NameOf(first) + ".pending";
}

SetRecovery RecoverFileSet(const std::vector<std::string>& set) {
  std::vector<std::string> targets;
  for (const std::string& path : set) {
    Pending p = TargetOf(path);
    if (!p.inPlace) targets.push_back(p.target);
  }
  SetRecovery result = SetRecovery::kNone;
  if (set.size() > 1) {
    result = RecoverFromRecord(IntentRecordPath(set.front()), targets);
    // A live save's second names are not locked: its record guards them.
    if (result == SetRecovery::kBusy) return result;
  }
  RemoveLeftovers(targets);
  return result;
}

struct FileSetWrite::State {
  std::string record;  // its path; empty for a set of one file
  int recordFd = -1;   // open and locked while the record exists
  bool recordRefused = false;
  std::vector<Pending> pending;
  std::vector<IntentEntry> entries;  // of the files to be renamed, in order

  // Notes a file to be renamed; from the second on, the record is created
  // and its room grown to hold the text. 0 or the errno.
  int Note(const Pending& p, std::string_view bytes) {
    entries.push_back({bytes.size(), Crc32(bytes), p.temp.substr(p.temp.size() - 6), p.existed,
                       p.target});
    if (entries.size() < 2 || record.empty() || recordRefused) return 0;
    int error = recordFd < 0 ? CreateRecord() : 0;
    if (error == 0 && recordFd >= 0) error = Reserve(recordFd, EncodeIntentRecord(entries).size());
    if (error != 0) entries.pop_back();
    return error;
  }

  int CreateRecord() {
    int fd = ::open(record.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      // Without a record the set is still written, unguarded against kills.
      if (FolderRefused(errno)) recordRefused = true;
      return recordRefused ? 0 : errno == EEXIST ? EBUSY : errno;
    }
    if (!LockAsNamed(fd, record)) {
      ::close(fd);
      return EBUSY;
    }
    recordFd = fd;
    return 0;
  }

  // The record's text into the room taken for it, flushed with its name.
  int WriteRecord() {
    const std::string text = EncodeIntentRecord(entries);
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::pwrite(recordFd, text.data() + done, text.size() - done,
                           static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ENOSPC;
      done += static_cast<size_t>(n);
    }
    if (::ftruncate(recordFd, static_cast<off_t>(text.size())) != 0 || ::fsync(recordFd) != 0)
      return errno;
    SyncFolderOf(record);
    return 0;
  }

  void DropRecord() {
    if (recordFd < 0) return;
    ::unlink(record.c_str());
    ::close(recordFd);
    recordFd = -1;
  }

  void DropAll() {
    for (Pending& p : pending) Drop(p);
    pending.clear();
    entries.clear();
    DropRecord();
  }
};

FileSetWrite::FileSetWrite(const std::vector<std::string>& set)
    : state_(std::make_unique<State>()) {
  RecoverFileSet(set);
  if (set.size() > 1) state_->record = IntentRecordPath(set.front());
}

FileSetWrite::~FileSetWrite() { state_->DropAll(); }

WriteOutcome FileSetWrite::Add(const std::string& path, std::string_view bytes) {
  State& s = *state_;
  WriteOutcome out;
  out.failed = s.pending.size();
  Pending p = TargetOf(path);
  out.oldKept = p.existed && !p.inPlace;
  struct stat st {};
  if (p.inPlace && ::stat(p.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    out.error = EISDIR;  // a folder in the way
    return out;
  }
  if (!p.inPlace) {
    // A folder that refuses the temporary file while the old file is
    // writable: that file is rewritten where it is at the commit.
    out.error = WriteTemp(p, bytes);
    if (out.error != 0 && FolderRefused(out.error) && p.existed)
      out.error = ReserveInPlace(p, bytes.size());
    if (out.error == 0 && p.tempFd >= 0) out.error = s.Note(p, bytes);
  }
  if (out.error != 0) {
    Drop(p);
    return out;
  }
  if (p.tempFd < 0) p.bytes = std::string(bytes);
  s.pending.push_back(std::move(p));
  return out;
}

WriteOutcome FileSetWrite::Commit() {
  State& s = *state_;
  std::vector<Pending>& pending = s.pending;
  WriteOutcome outcome;
  for (const Pending& p : pending) outcome.oldKept = outcome.oldKept || (p.existed && !p.inPlace);
  auto fail = [&](size_t index, int error) {
    outcome.failed = index;
    outcome.error = error;
    s.DropAll();
    return outcome;
  };
  std::vector<size_t> renamed;
  for (size_t i = 0; i < pending.size(); ++i)
    if (pending[i].tempFd >= 0) renamed.push_back(i);
  const bool guarded = renamed.size() > 1;
  // Every new file is on the disk: now they take the old ones' places. The
  // old files stay reachable under a second name until all have been renamed.
  std::vector<std::string> saved(pending.size());
  for (size_t i : renamed) {
    if (!guarded || !pending[i].existed) continue;
    saved[i] = SecondName(pending[i].temp);
    if (::link(pending[i].target.c_str(), saved[i].c_str()) != 0) saved[i].clear();
  }
  auto dropSaved = [&] {
    for (const std::string& name : saved)
      if (!name.empty()) ::unlink(name.c_str());
  };
  if (guarded && s.recordFd >= 0) {
    if (int error = s.WriteRecord(); error != 0) {
      dropSaved();
      return fail(renamed.front(), error);
    }
  }
  for (size_t k = 0; k < renamed.size(); ++k) {
    Pending& p = pending[renamed[k]];
    GiveRights(p);
    if (::rename(p.temp.c_str(), p.target.c_str()) == 0) {
      ::close(p.tempFd);
      p.tempFd = -1;
      p.temp.clear();
      continue;
    }
    int error = errno;
    for (size_t j = 0; j < k; ++j) {
      const Pending& q = pending[renamed[j]];
      if (!saved[renamed[j]].empty()) {
        if (::rename(saved[renamed[j]].c_str(), q.target.c_str()) != 0) outcome.oldKept = false;
      } else if (!q.existed) {
        ::unlink(q.target.c_str());
      } else {
        outcome.oldKept = false;  // replaced, and no second name to put back
      }
    }
    dropSaved();
    return fail(renamed[k], error);
  }
  std::vector<std::string> synced;
  for (size_t i : renamed) {
    const std::string folder = FolderOf(pending[i].target);
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    SyncFolderOf(pending[i].target);
    synced.push_back(folder);
  }
  s.DropRecord();
  dropSaved();
  outcome.oldKept = false;
  for (size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    if (p.reserved < 0 && !p.inPlace) continue;
    // With the room taken, only a failing device stops a rewrite.
    int error = p.reserved >= 0 ? RewriteReserved(p) : WriteInPlace(p.target, p.bytes);
    if (error != 0) return fail(i, error);
    SyncFolderOf(p.target);
  }
  pending.clear();
  s.entries.clear();
  return outcome;
}

WriteOutcome WriteWholeFile(const std::string& path, std::string_view bytes) {
  FileSetWrite write({path});
  WriteOutcome out = write.Add(path, bytes);
  return out.ok() ? write.Commit() : out;
}

WriteOutcome WriteFileSet(const std::vector<FileContent>& files) {
  std::vector<std::string> set;
  bool oldFile = false;
  for (const FileContent& file : files) {
    set.push_back(file.path);
    Pending p = TargetOf(file.path);
    oldFile = oldFile || (p.existed && !p.inPlace);
  }
  FileSetWrite write(set);
  for (const FileContent& file : files) {
    if (WriteOutcome out = write.Add(file.path, file.bytes); !out.ok()) {
      out.oldKept = oldFile;
      return out;
    }
  }
  return write.Commit();
}

}  // namespace quorvant
