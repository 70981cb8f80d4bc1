// Whole-file writes and whole-line appends when the disk gives out (a file
// size limit stands in for the full disk).
#include "files/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace quorvant::testing {
namespace {

// Checks that failed writes leave the old contents in place and that later writes still work. Each
// test works in its own temporary folder, prepares files with plain streams, and calls the write
// functions, in three of the four tests under a file size limit that lasts for one block.
// Afterwards it compares contents and, for replaced files, the folder listing, where a leftover
// temporary file would show.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileIo, WholeFileFailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  auto path = dir.path() / "x.scr";
  WriteText(path, "old 1\r\nold 2\r\n");
  ::chmod(path.c_str(), 0640);
  {
    FileSizeLimit limit(4096);
    // 10000 bytes cannot fit under the limit of 4096, so the write fails part way with EFBIG.
    WriteOutcome out = WriteWholeFile(path.string(), std::string(10000, 'n'));
    EXPECT_EQ(out.error, EFBIG);
    EXPECT_TRUE(out.oldKept);
  }
  EXPECT_EQ(ReadText(path), "old 1\r\nold 2\r\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"x.scr"});

  // A write that fits replaces it, with the old file's rights.
  WriteOutcome out = WriteWholeFile(path.string(), "new\r\n");
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(ReadText(path), "new\r\n");
  struct stat st {};
  ::stat(path.c_str(), &st);
  // 0640 was set explicitly above, so a new file with default rights such as 0644 would be
  // noticed.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"x.scr"});
}

TEST(FileIo, WholeFileThroughASymbolicLinkReplacesTheTarget) {
  TempDir dir;
  WriteText(dir.path() / "real.cfg", "old");
  std::filesystem::create_symlink("real.cfg", dir.path() / "link.cfg");
  ASSERT_TRUE(WriteWholeFile((dir.path() / "link.cfg").string(), "new").ok());
  // Renaming a new file over the link itself would turn it into a regular file and leave real.cfg
  // old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.cfg"));
  EXPECT_EQ(ReadText(dir.path() / "real.cfg"), "new");
}

TEST(FileIo, ASetIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  auto bits = dir.path() / "p.bdt", words = dir.path() / "p.wdt";
  WriteText(bits, "old bits");
  WriteText(words, "old words");
  {
    // The first file fits, the second does not: neither changes.
    FileSizeLimit limit(1000);
    WriteOutcome out = WriteFileSet({{bits.string(), std::string(500, 'b')},
                                     {words.string(), std::string(2000, 'w')}});
    EXPECT_EQ(out.error, EFBIG);
    // The index counts from 0: the second file failed. The first must stay old too, although its
    // 500 bytes fit.
    EXPECT_EQ(out.failed, 1u);
    EXPECT_TRUE(out.oldKept);
  }
  EXPECT_EQ(ReadText(bits), "old bits");
  EXPECT_EQ(ReadText(words), "old words");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"p.bdt", "p.wdt"}));

  ASSERT_TRUE(WriteFileSet({{bits.string(), "new bits"}, {words.string(), "new words"}}).ok());
  EXPECT_EQ(ReadText(bits), "new bits");
  EXPECT_EQ(ReadText(words), "new words");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"p.bdt", "p.wdt"}));
}

TEST(FileIo, AppendCutsAFailedLineBackToTheLastWholeLine) {
  TempDir dir;
  auto path = dir.path() / "t.log";
  ASSERT_TRUE(AppendToFile(path.string(), "line 1\r\n").ok());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    // Room for a part of the next line only.
    FileSizeLimit limit(12);
    // The file holds 8 bytes, so only 4 of this line's 16 fit under the limit of 12. That piece
    // must be cut off again, or the next line would be joined to it. AppendWhole returns the error
    // number itself, 0 for success.
    EXPECT_EQ(AppendWhole(fd, "line 2 is long\r\n"), EFBIG);
    EXPECT_EQ(ReadText(path), "line 1\r\n");
    WriteOutcome out = AppendToFile(path.string(), "line 3 is long\r\n");
    EXPECT_EQ(out.error, EFBIG);
  }
  EXPECT_EQ(ReadText(path), "line 1\r\n");
  // With room again the lines go on.
  EXPECT_EQ(AppendWhole(fd, "line 4\r\n"), 0);
  ::close(fd);
  // The descriptor stayed open while the file was cut back; O_APPEND makes its next write start at
  // the new end, without a gap.
  EXPECT_EQ(ReadText(path), "line 1\r\nline 4\r\n");
}

}  // namespace
}  // namespace quorvant::testing
