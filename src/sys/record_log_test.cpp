/*
 * Drives the spool through real files in a temporary folder and compares both what the log hands
 * back and the exact bytes on disk. Expected files are built from the magic and RecordBytes, then
 * damaged or cut by hand where a case needs it. Reopening the same path stands for a restart, so
 * order, limit and head position have to come from the disk. The last test feeds ScanRecords from
 * memory alone.
 */
#include "sys/record_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sys/file_io.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empties the log from the oldest record on; each pop moves the stored head too, so a later open
// of the same path starts after what was drained.
std::vector<std::string> Drain(RecordLog& log) {
  std::vector<std::string> out;
  while (auto r = log.Front()) {
    out.push_back(*r);
    log.PopFront();
  }
  return out;
}

TEST(RecordLog, RecordsOutliveTheProcessAndTheHeadKeepsWhatWasSent) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "x.spool";
  int error = -1;
  {
    auto log = RecordLog::Open(path, 1 << 20, error);
    ASSERT_TRUE(log) << error;
    for (const char* r : {"one\n", "two\n", "three\n"}) ASSERT_EQ(log->Append(r), 0);
    ASSERT_EQ(log->Front(), "one\n");
    log->PopFront();
  }  // as a kill leaves it: nothing is written at the end that matters
  auto log = RecordLog::Open(path, 1 << 20, error);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Records(), 2u);
  EXPECT_EQ(Drain(*log), (std::vector<std::string>{"two\n", "three\n"}));
  // Once all is sent the file starts anew at the next record.
  ASSERT_EQ(log->Append("four\n"), 0);
  // The whole file is compared, so the three records already sent must be gone from the disk and
  // not merely skipped by the head.
  EXPECT_EQ(Contents(path), std::string(kRecordLogMagic) + RecordBytes("four\n"));
}

TEST(RecordLog, ATornOrDamagedTailIsCutAndTheRecordsBeforeItKept) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "x.spool";
  const std::string whole = std::string(kRecordLogMagic) + RecordBytes("a") + RecordBytes("bb");
  std::string damaged = whole + RecordBytes("ccc");
  // The flip turns the last payload byte from "c" into "b": the length still fits the file, so
  // only the checksum can tell.
  damaged.back() ^= 1;  // the CRC no longer matches
  // Nine bytes are the full 8-byte header and one of the three payload bytes.
  for (const std::string& bytes : {whole + RecordBytes("ccc").substr(0, 9), damaged}) {
    ASSERT_EQ(WriteWholeFile(path, bytes).error, 0);
    int error = -1;
    auto log = RecordLog::Open(path, 1 << 20, error);
    ASSERT_TRUE(log);
    // Checked before the append, since the cut has to happen in Open; otherwise "d" would land
    // behind the broken bytes.
    EXPECT_EQ(Contents(path), whole);
    ASSERT_EQ(log->Append("d"), 0);
    // Draining leaves a head past all three records, which is why its file is removed before the
    // next case writes a fresh log to this path.
    EXPECT_EQ(Drain(*log), (std::vector<std::string>{"a", "bb", "d"}));
    ::unlink((path + ".head").c_str());
  }
  ASSERT_EQ(WriteWholeFile(path, "not a spool").error, 0);
  int error = 0;
  EXPECT_FALSE(RecordLog::Open(path, 1 << 20, error));
  EXPECT_EQ(error, EINVAL);
}

TEST(RecordLog, PastTheLimitTheOldestGoAndTheFileStaysBounded) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "x.spool";
  int error = -1;
  auto log = RecordLog::Open(path, 100, error);
  ASSERT_TRUE(log);
  std::vector<std::string> dropped;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(log->Append(std::string(30, char('a' + i % 26)), &dropped), 0);
  // Three payloads of 30 bytes make 90 and fit the limit of 100, a fourth would make 120; so 47 of
  // the 50 are dropped.
  EXPECT_EQ(log->Records(), 3u);
  EXPECT_EQ(dropped.size(), 47u);
  EXPECT_EQ(dropped.front(), std::string(30, 'a'));
  // The bound is 200 + 114 + 8 = 322 bytes, while 50 records never compacted would take 8 + 50 *
  // 38 = 1908.
  EXPECT_LE(Contents(path).size(), 2 * 100 + 3 * (8 + 30) + kRecordLogMagic.size());
  // Kept across a reopen after the compactions.
  log.reset();
  log = RecordLog::Open(path, 100, error);
  ASSERT_TRUE(log);
  // The last three appends are i = 47, 48 and 49, and 47 % 26 = 21 gives "v".
  EXPECT_EQ(Drain(*log), (std::vector<std::string>{std::string(30, 'v'), std::string(30, 'w'),
                                                   std::string(30, 'x')}));
}

TEST(ScanRecords, StopsAtTheFirstRecordThatIsNotWhole) {
  const std::string magic(kRecordLogMagic);
  EXPECT_FALSE(ScanRecords("QVSPOOL0").valid);
  const RecordScan empty = ScanRecords(magic);
  EXPECT_TRUE(empty.valid);
  EXPECT_EQ(empty.end, magic.size());
  std::string huge(8, '\xFF');  // a length past the bound
  const RecordScan s = ScanRecords(magic + RecordBytes("xy") + huge + "zz");
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0].offset, magic.size() + 8);
  EXPECT_EQ(s.records[0].length, 2u);
  EXPECT_EQ(s.end, magic.size() + 10);
}

}  // namespace
}  // namespace quorvant
