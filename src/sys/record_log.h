// An append-only file of records that survive a kill: a spool of what waits
// for a peer that is away. The file starts with the 8 bytes "QVSPOOL1"; each
// record is
//   u32 LE  length of the payload
//   u32 LE  CRC-32 of the payload (Crc32 of sys/intent_record.h: IEEE 802.3,
//           reflected; the check value of "123456789" is 0xCBF43926)
//   payload
// and goes to the file in one write, so a kill leaves at most a torn last
// record, which the next open cuts off. Where the oldest unsent record
// starts is kept in NAME.head (its offset in decimal, replaced by a rename).
// fsync: the records at most once a second and at the close, the head with
// each replacement; a kill of the process loses nothing written, a loss of
// power at most the last second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

constexpr std::string_view kRecordLogMagic = "QVSPOOL1";
constexpr size_t kRecordHeadBytes = 8;
// A record longer than this is no record: a torn or foreign file.
constexpr uint32_t kMaxRecordBytes = 64u << 20;

// The whole records of a log file's bytes, from the magic on: each one's
// payload offset and length; `end` is where the last whole record ends (the
// length of the magic for none). `valid` is false when the bytes do not
// start with the magic.
struct RecordScan {
  struct Record {
    size_t offset;  // of the payload
    uint32_t length;
  };
  bool valid = false;
  std::vector<Record> records;
  size_t end = 0;
};
RecordScan ScanRecords(std::string_view bytes);

// One record as it is written: the header, then the payload.
std::string RecordBytes(std::string_view payload);

class RecordLog {
 public:
  // Opens (or creates) the log at `path`, holding at most `limitBytes` of
  // payloads; a torn tail is cut off. Nothing, with the errno, when it
  // cannot be opened or is no log.
  static std::unique_ptr<RecordLog> Open(const std::string& path, size_t limitBytes, int& error);
  ~RecordLog();

  // Appends a record; the oldest are dropped to make room (their payloads
  // given to `dropped` when one is given). 0 or the errno.
  int Append(std::string_view payload, std::vector<std::string>* dropped = nullptr);
  // The payload of the record `index` places after the oldest, or nothing.
  std::optional<std::string> Read(size_t index);
  std::optional<std::string> Front() { return Read(0); }
  // The oldest record is done with: the head moves past it.
  void PopFront();
  size_t Records() const { return records_.size(); }
  size_t Bytes() const { return liveBytes_; }
  // Writes what waits to the disk (fsync).
  void Sync();

 private:
  RecordLog(std::string path, int fd, size_t limitBytes);
  void WriteHead();
  // Starts the file anew with the records still waiting.
  void Compact();

  std::string path_;
  int fd_ = -1;
  size_t limit_;
  struct Entry {
    uint64_t offset;  // of the payload
    uint32_t length;
  };
  std::deque<Entry> records_;
  uint64_t size_ = 0;  // of the file
  size_t liveBytes_ = 0;
  int64_t lastSyncMs_ = 0;
  bool unsynced_ = false;
};

}  // namespace quorvant
