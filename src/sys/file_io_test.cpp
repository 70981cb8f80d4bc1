// Whole-file writes and whole-line appends when the disk gives out (a file
// size limit stands in for the full disk).
#include "sys/file_io.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/file_size_limit.h"
#include "testing/temp_dir.h"

namespace quorvant::testing {
namespace {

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
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"x.scr"});
}

TEST(FileIo, WholeFileThroughASymbolicLinkReplacesTheTarget) {
  TempDir dir;
  WriteText(dir.path() / "real.cfg", "old");
  std::filesystem::create_symlink("real.cfg", dir.path() / "link.cfg");
  ASSERT_TRUE(WriteWholeFile((dir.path() / "link.cfg").string(), "new").ok());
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

// A folder whose rights refuse new files, holding old files of given rights;
// its rights are given back at the end so that it can be removed.
struct RefusingFolder {
  RefusingFolder() { std::filesystem::create_directory(path); }
  ~RefusingFolder() { ::chmod(path.c_str(), 0755); }
  std::filesystem::path File(const char* name, std::string_view text, mode_t mode = 0640) {
    WriteText(path / name, text);
    ::chmod((path / name).c_str(), mode);
    return path / name;
  }
  void Lock() { ::chmod(path.c_str(), 0555); }
  ino_t Inode(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  }

  TempDir dir;
  std::filesystem::path path = dir.path() / "locked";
};

// Runs `write` in a child process for which folder rights hold: as root,
// the right to override them is dropped there. The outcome comes back
// through a pipe; nullopt when the folder still lets a file be created (the
// rights could not be dropped).
std::optional<WriteOutcome> WithFolderRights(const std::filesystem::path& folder,
                                             const std::function<WriteOutcome()>& write) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ::syscall(SYS_capget, &header, data);
      data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
      ::syscall(SYS_capset, &header, data);
    }
    int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    int result[3] = {-1, 0, 0};
    if (probe < 0) {
      WriteOutcome out = write();
      result[0] = out.error;
      result[1] = out.oldKept;
      result[2] = static_cast<int>(out.failed);
    } else {
      ::close(probe);
      ::unlink((folder / "probe").c_str());
    }
    ssize_t ignored = ::write(pipeFd[1], result, sizeof result);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  int result[3] = {-1, 0, 0};
  ssize_t n = ::read(pipeFd[0], result, sizeof result);
  ::close(pipeFd[0]);
  ::waitpid(pid, nullptr, 0);
  if (n != sizeof result || result[0] < 0) return std::nullopt;
  WriteOutcome out;
  out.error = result[0];
  out.oldKept = result[1] != 0;
  out.failed = static_cast<size_t>(result[2]);
  return out;
}

TEST(FileIo, ARefusingFolderRewritesAWritableFileWhereItIs) {
  RefusingFolder f;
  auto script = f.File("x.scr", "old line one\r\nold line two\r\n");
  auto fixed = f.File("ro.scr", "read-only\r\n", 0444);
  auto writeOnly = f.File("wo.scr", "write-only\r\n", 0200);
  ino_t inode = f.Inode(script);
  f.Lock();
  // Shorter, then longer than the old bytes; the rights and the file stay.
  for (std::string text : {std::string("new\r\n"), std::string(10000, 'n')}) {
    auto out = WithFolderRights(f.path, [&] { return WriteWholeFile(script.string(), text); });
    if (!out) GTEST_SKIP() << "the folder's rights cannot be made to hold here";
    EXPECT_TRUE(out->ok()) << out->error;
    EXPECT_EQ(ReadText(script), text);
  }
  EXPECT_EQ(f.Inode(script), inode);
  struct stat st {};
  ::stat(script.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto out = WithFolderRights(f.path, [&] { return WriteWholeFile(writeOnly.string(), "w"); });
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ok()) << out->error;
  ::chmod(writeOnly.c_str(), 0600);
  EXPECT_EQ(ReadText(writeOnly), "w");

  // No room for the new bytes: the old file is left as it was.
  out = WithFolderRights(f.path, [&] {
    FileSizeLimit limit(12000);
    return WriteWholeFile(script.string(), std::string(20000, 'x'));
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->error, EFBIG);
  EXPECT_TRUE(out->oldKept);
  EXPECT_EQ(ReadText(script), std::string(10000, 'n'));

  // A file that cannot be written, and a new name, stay refused.
  out = WithFolderRights(f.path, [&] { return WriteWholeFile(fixed.string(), "new"); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->error, EACCES);
  EXPECT_TRUE(out->oldKept);
  EXPECT_EQ(ReadText(fixed), "read-only\r\n");
  out = WithFolderRights(f.path, [&] { return WriteWholeFile((f.path / "n.scr").string(), "n"); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->error, EACCES);
  EXPECT_FALSE(out->oldKept);
  EXPECT_EQ(Names(f.path), (std::vector<std::string>{"ro.scr", "wo.scr", "x.scr"}));
}

TEST(FileIo, ARefusingFolderRewritesASetOnlyWhenEveryFileHasRoom) {
  RefusingFolder f;
  auto bits = f.File("p.bdt", "old bits");
  auto words = f.File("p.wdt", "old words");
  f.Lock();
  auto out = WithFolderRights(f.path, [&] {
    // The first file's room is reserved, the second's is not there.
    FileSizeLimit limit(1000);
    return WriteFileSet({{bits.string(), std::string(500, 'b')},
                         {words.string(), std::string(2000, 'w')}});
  });
  if (!out) GTEST_SKIP() << "the folder's rights cannot be made to hold here";
  EXPECT_EQ(out->error, EFBIG);
  EXPECT_EQ(out->failed, 1u);
  EXPECT_TRUE(out->oldKept);
  EXPECT_EQ(ReadText(bits), "old bits");
  EXPECT_EQ(ReadText(words), "old words");

  out = WithFolderRights(f.path, [&] {
    return WriteFileSet({{bits.string(), "new"}, {words.string(), std::string(2000, 'w')}});
  });
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ok()) << out->error;
  EXPECT_EQ(ReadText(bits), "new");
  EXPECT_EQ(ReadText(words), std::string(2000, 'w'));
  EXPECT_EQ(Names(f.path), (std::vector<std::string>{"p.bdt", "p.wdt"}));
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
    EXPECT_EQ(AppendWhole(fd, "line 2 is long\r\n"), EFBIG);
    EXPECT_EQ(ReadText(path), "line 1\r\n");
    WriteOutcome out = AppendToFile(path.string(), "line 3 is long\r\n");
    EXPECT_EQ(out.error, EFBIG);
  }
  EXPECT_EQ(ReadText(path), "line 1\r\n");
  // With room again the lines go on.
  EXPECT_EQ(AppendWhole(fd, "line 4\r\n"), 0);
  ::close(fd);
  EXPECT_EQ(ReadText(path), "line 1\r\nline 4\r\n");
}

}  // namespace
}  // namespace quorvant::testing
