// The spool file: records appended whole, read back from the head.
#include "sys/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "sys/file_io.h"
#include "sys/intent_record.h"

namespace quorvant {

namespace {

// The steady clock does not jump when the system time is set, so the pause between syncs stays
// right.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// This side file holds, in decimal, the offset of the first payload still waiting.
std::string HeadPath(const std::string& path) { return path + ".head"; }

}  // namespace

// Walks the records from the magic on and stops at the first that is cut short, too long or fails
// its CRC. Each length leads to the next record, so nothing behind a bad one can be found.
RecordScan ScanRecords(std::string_view bytes) {
  RecordScan scan;
  if (bytes.substr(0, kRecordLogMagic.size()) != kRecordLogMagic) return scan;
  scan.valid = true;
  size_t at = kRecordLogMagic.size();
  scan.end = at;
  while (bytes.size() - at >= kRecordHeadBytes) {
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const uint32_t length = GetLe32(head);
    const uint32_t crc = GetLe32(head + 4);
    // The length is compared with what is left rather than added to `at`, so a damaged length
    // cannot overflow the sum.
    if (length > kMaxRecordBytes || bytes.size() - at - kRecordHeadBytes < length) break;
    const std::string_view payload = bytes.substr(at + kRecordHeadBytes, length);
    if (Crc32(payload) != crc) break;
    scan.records.push_back({at + kRecordHeadBytes, length});
    at += kRecordHeadBytes + length;
    // Moves only past a record that checked out; Open cuts the file here.
    scan.end = at;
  }
  return scan;
}

std::string RecordBytes(std::string_view payload) {
  std::string out(kRecordHeadBytes, '\0');
  auto* head = reinterpret_cast<unsigned char*>(out.data());
  PutLe32(head, static_cast<uint32_t>(payload.size()));
  PutLe32(head + 4, Crc32(payload));
  out += payload;
  return out;
}

RecordLog::RecordLog(std::string path, int fd, size_t limitBytes)
    : path_(std::move(path)), fd_(fd), limit_(limitBytes) {}

RecordLog::~RecordLog() {
  if (fd_ >= 0) {
    Sync();
    ::close(fd_);
  }
}

std::unique_ptr<RecordLog> RecordLog::Open(const std::string& path, size_t limitBytes,
                                           int& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // From here the log owns the descriptor, and the early returns below close it through the
  // destructor.
  std::unique_ptr<RecordLog> log(new RecordLog(path, fd, limitBytes));
  FilePrefix bytes = ReadPrefixOf(fd, SIZE_MAX);
  if (!bytes.complete) {
    error = bytes.error;
    return nullptr;
  }
  // A new, empty file gets its magic here. A file with other content fails the scan and is left as
  // it is.
  if (bytes.bytes.empty()) {
    if ((error = WriteAll(fd, kRecordLogMagic)) != 0) return nullptr;
    bytes.bytes = kRecordLogMagic;
  }
  const RecordScan scan = ScanRecords(bytes.bytes);
  if (!scan.valid) {
    error = EINVAL;
    return nullptr;
  }
  // A torn last record (a kill in the middle of its write) is cut off.
  if (scan.end < bytes.bytes.size() && ::ftruncate(fd, static_cast<off_t>(scan.end)) != 0) {
    error = errno;
    return nullptr;
  }
  log->size_ = scan.end;
  // Without a readable head file this stays 0, and all records count as waiting: they may be sent
  // twice, but none is skipped.
  uint64_t head = 0;
  if (auto text = ReadFilePrefix(HeadPath(path), 32))
    head = std::strtoull(text->bytes.c_str(), nullptr, 10);
  for (const RecordScan::Record& r : scan.records) {
    // Both numbers are payload offsets, so the record the head names is itself kept.
    if (r.offset < head) continue;  // sent before
    log->records_.push_back({r.offset, r.length});
    log->liveBytes_ += r.length;
  }
  error = 0;
  return log;
}

int RecordLog::Append(std::string_view payload, std::vector<std::string>* dropped) {
  // The oldest records make room: with a limit of 100, two of 40 waiting and 30 to add, 110 is too
  // much, one goes and 70 fit. A payload over the limit empties the queue and is still written.
  while (!records_.empty() && liveBytes_ + payload.size() > limit_) {
    if (dropped) dropped->push_back(Front().value_or(""));
    PopFront();
  }
  // Sent records still take up the file. It is rewritten when none is waiting, which costs least,
  // or when it has outgrown twice the limit.
  if ((records_.empty() && size_ > kRecordLogMagic.size()) ||
      size_ > 2 * limit_ + kRecordHeadBytes)
    Compact();
  const std::string bytes = RecordBytes(payload);
  // size_ grows only after a whole write, so the record after a failed one starts at this same
  // place.
  if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return errno;
  if (const int error = AppendWhole(fd_, bytes); error != 0) return error;
  records_.push_back({size_ + kRecordHeadBytes, static_cast<uint32_t>(payload.size())});
  size_ += bytes.size();
  liveBytes_ += payload.size();
  unsynced_ = true;
  // At most one fsync a second while appending; a record not yet synced waits for a later append
  // or the destructor.
  if (NowMs() - lastSyncMs_ >= 1000) Sync();
  return 0;
}

// pread leaves the file position alone and may return less than asked, hence the loop. A file that
// ends too early gives nothing.
std::optional<std::string> RecordLog::Read(size_t index) {
  if (index >= records_.size()) return std::nullopt;
  const Entry& e = records_[index];
  std::string payload(e.length, '\0');
  size_t got = 0;
  while (got < payload.size()) {
    const ssize_t n = ::pread(fd_, payload.data() + got, payload.size() - got,
                              static_cast<off_t>(e.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return payload;
}

// The bytes stay in the file; only the head moves past them, and Compact wins the room back.
void RecordLog::PopFront() {
  if (records_.empty()) return;
  liveBytes_ -= records_.front().length;
  records_.pop_front();
  WriteHead();
}

void RecordLog::WriteHead() {
  // With nothing waiting the head is the end of the file. The next payload starts behind its own
  // record head, so it lies past this mark and is kept on reopening.
  const uint64_t head = records_.empty() ? size_ : records_.front().offset;
  const std::string text = std::to_string(head) + "\n";
  WriteWholeFile(HeadPath(path_), text);
}

void RecordLog::Compact() {
  // The records still waiting move to the front of a fresh file: read them,
  // write the new file beside the old and rename it over.
  std::string bytes(kRecordLogMagic);
  std::deque<Entry> moved;
  for (const Entry& e : records_) {
    std::string payload(e.length, '\0');
    if (::pread(fd_, payload.data(), payload.size(), static_cast<off_t>(e.offset)) !=
        static_cast<ssize_t>(payload.size()))
      return;  // kept as it is; tried again at a later append
    // The offset is taken before the record is added, while bytes.size() is still where it will
    // start.
    moved.push_back({bytes.size() + kRecordHeadBytes, e.length});
    bytes += RecordBytes(payload);
  }
  const std::string temporary = path_ + ".new";
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Synced before the rename, so that the log's name does not come to stand for data not yet on
  // disk.
  if (WriteAll(fd, bytes) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return;
  }
  // The head goes to 0 before the rename: a kill between the two sends the
  // old file's records again from its start (a point written twice is the
  // same point), and never skips one.
  WriteWholeFile(HeadPath(path_), "0\n");
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    // The old file stays in use, so its true head replaces the 0 written above.
    WriteHead();
    return;
  }
  ::close(fd_);
  fd_ = fd;
  // The head file can stay at 0, since the new file holds only waiting records.
  records_ = std::move(moved);
  size_ = bytes.size();
  unsynced_ = false;
}

void RecordLog::Sync() {
  if (!unsynced_) return;
  ::fsync(fd_);
  unsynced_ = false;
  lastSyncMs_ = NowMs();
}

}  // namespace quorvant
