// What the next load or save of a set finds after a save of it was killed:
// the states a kill can leave are laid out by hand in a temporary folder
// (new files under their temporary names, second names of the old files,
// the intent record whole, cut short or missing), and the set must come out
// all old or all new with nothing left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sys/file_io.h"
#include "sys/intent_record.h"
#include "files/files_test_support.h"
#include "testing/temp_dir.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A register image p.bdt + p.wdt with old files, and a save of new ones that
// was killed after `renamed` of its files took their places.
struct KilledSave {
  explicit KilledSave(size_t renamed = 0) {
    for (size_t i = 0; i < 2; ++i) {
      WriteBytes(Target(i), oldBytes[i]);
      WriteBytes(Temp(i), newBytes[i]);
      fs::create_hard_link(Target(i), Temp(i) + ".old");
      entries.push_back({newBytes[i].size(), Crc32(newBytes[i]), suffix[i], true, Target(i)});
    }
    for (size_t i = 0; i < renamed; ++i) fs::rename(Temp(i), Target(i));
  }
  std::string Target(size_t i) const { return (dir.path() / name[i]).string(); }
  std::string Temp(size_t i) const {
    return (dir.path() / ("." + name[i] + "." + suffix[i])).string();
  }
  std::vector<std::string> Set() const { return {Target(0), Target(1)}; }
  std::string Record() const { return IntentRecordPath(Target(0)); }
  void WriteRecord(const std::string& text) const { WriteBytes(Record(), text); }
  std::string Complete() const { return EncodeIntentRecord(entries); }
  std::vector<std::string> Contents() const { return {ReadBytes(Target(0)), ReadBytes(Target(1))}; }

  TempDir dir;
  const std::string name[2] = {"p.bdt", "p.wdt"};
  const std::string suffix[2] = {"Aa1234", "Bb5678"};
  const std::vector<std::string> oldBytes = {"old bits", "old words"};
  const std::vector<std::string> newBytes = {"new bits!", "new words!"};
  std::vector<IntentEntry> entries;
};

const std::vector<std::string> kOnlyTheSet = {"p.bdt", "p.wdt"};

TEST(RecoverFileSet, ACompleteRecordFinishesTheSet) {
  // Killed before any rename, between the two, and after both.
  for (size_t renamed = 0; renamed <= 2; ++renamed) {
    KilledSave k(renamed);
    k.WriteRecord(k.Complete());
    EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kFinished) << renamed;
    EXPECT_EQ(k.Contents(), k.newBytes) << renamed;
    EXPECT_EQ(Names(k.dir.path()), kOnlyTheSet) << renamed;
  }
}

TEST(RecoverFileSet, AnIncompleteRecordRollsBack) {
  KilledSave probe;
  const std::string text = probe.Complete();
  std::string changed = text;
  changed[30] ^= 0x20;
  // Created with its room but not written yet; cut short; changed.
  for (const std::string& record :
       {std::string(text.size(), '\0'), text.substr(0, text.size() / 2), changed}) {
    KilledSave k;
    k.WriteRecord(record);
    EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
    EXPECT_EQ(k.Contents(), k.oldBytes);
    EXPECT_EQ(Names(k.dir.path()), kOnlyTheSet);
  }
}

TEST(RecoverFileSet, ACompleteRecordWhoseFilesAreNotAllNewRollsBack) {
  {
    // A failed save had put back the .wdt (its new bytes gone) when it was
    // killed: the .bdt, still new, goes back too.
    KilledSave k(2);
    fs::rename(k.Temp(1) + ".old", k.Target(1));
    k.WriteRecord(k.Complete());
    EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
    EXPECT_EQ(k.Contents(), k.oldBytes);
    EXPECT_EQ(Names(k.dir.path()), kOnlyTheSet);
  }
  {
    // A new file that is not whole: nothing is renamed over the old files.
    KilledSave k;
    WriteBytes(k.Temp(1), "new wo");
    k.WriteRecord(k.Complete());
    EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
    EXPECT_EQ(k.Contents(), k.oldBytes);
    EXPECT_EQ(Names(k.dir.path()), kOnlyTheSet);
  }
  {
    // A file the save created is removed again; none stood there before.
    KilledSave k(1);
    fs::remove(k.Temp(0) + ".old");
    k.entries[0].hadOld = false;
    WriteBytes(k.Temp(1), "new wo");
    k.WriteRecord(k.Complete());
    EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
    EXPECT_EQ(Names(k.dir.path()), std::vector<std::string>{"p.wdt"});
  }
}

TEST(RecoverFileSet, ARecordNamingAFileOutsideTheSetTouchesNothingThere) {
  KilledSave k;
  const std::string other = (k.dir.path() / "other").string();
  WriteBytes(other, "mine");
  WriteBytes(k.dir.path() / ".other.Cc0000", "planted");
  k.entries[1].target = other;
  k.entries[1].suffix = "Cc0000";
  k.WriteRecord(k.Complete());
  EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
  EXPECT_EQ(k.Contents(), k.oldBytes);
  EXPECT_EQ(ReadBytes(other), "mine");
  EXPECT_EQ(Names(k.dir.path()), (std::vector<std::string>{".other.Cc0000", "other", "p.bdt",
                                                           "p.wdt"}));
}

TEST(RecoverFileSet, WithoutARecordOnlyLeftoversAreRemoved) {
  KilledSave k;
  const fs::path d = k.dir.path();
  // Not temporary files of the set: other lengths, names, kinds.
  for (const char* name : {".p.bdt.bak", ".p.bdt.Aa12345", "p.bdt.Aa1234", ".p.bdtx.Aa1234",
                           ".p.bdt.Aa1234.older", ".q.bdt.Aa1234"})
    WriteBytes(d / name, "keep");
  fs::create_directory(d / ".p.bdt.Folder");
  fs::create_symlink("p.bdt", d / ".p.wdt.Link99");
  EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kNone);
  EXPECT_EQ(k.Contents(), k.oldBytes);
  EXPECT_EQ(Names(d), (std::vector<std::string>{".p.bdt.Aa1234.older", ".p.bdt.Aa12345",
                                                ".p.bdt.Folder", ".p.bdt.bak", ".p.bdtx.Aa1234",
                                                ".p.wdt.Link99", ".q.bdt.Aa1234", "p.bdt",
                                                "p.bdt.Aa1234", "p.wdt"}));
}

TEST(RecoverFileSet, ALiveSaveIsLeftAlone) {
  // Another run holds the record's lock: nothing of the set is touched.
  KilledSave k;
  k.WriteRecord("");
  int held = ::open(k.Record().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::vector<std::string> before = Names(k.dir.path());
  EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kBusy);
  EXPECT_EQ(Names(k.dir.path()), before);
  ::close(held);
  EXPECT_EQ(RecoverFileSet(k.Set()), SetRecovery::kRolledBack);
  EXPECT_EQ(Names(k.dir.path()), kOnlyTheSet);

  // A live save of a single file: its locked temporary file stays.
  WriteBytes(k.Temp(0), "in the making");
  held = ::open(k.Temp(0).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RecoverFileSet({k.Target(0)});
  EXPECT_TRUE(fs::exists(k.Temp(0)));
  ::close(held);
  RecoverFileSet({k.Target(0)});
  EXPECT_FALSE(fs::exists(k.Temp(0)));
}

TEST(FileSetWrite, NothingLandsUntilTheCommitAndNothingIsLeftWithout) {
  TempDir dir;
  const std::string a = (dir.path() / "s.ddt").string(), b = (dir.path() / "s.pdt").string();
  WriteBytes(a, "old a");
  WriteBytes(b, "old b");
  {
    FileSetWrite write({a, b});
    ASSERT_TRUE(write.Add(a, "new a").ok());
    ASSERT_TRUE(write.Add(b, "new b").ok());
    EXPECT_EQ(ReadBytes(a), "old a");
    // The record is there and held: another run recovering the set waits.
    EXPECT_TRUE(fs::exists(IntentRecordPath(a)));
    EXPECT_EQ(RecoverFileSet({a, b}), SetRecovery::kBusy);
  }
  EXPECT_EQ(ReadBytes(a), "old a");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"s.ddt", "s.pdt"}));

  FileSetWrite write({a, b});
  ASSERT_TRUE(write.Add(a, "new a").ok());
  ASSERT_TRUE(write.Add(b, "new b").ok());
  ASSERT_TRUE(write.Commit().ok());
  EXPECT_EQ(ReadBytes(a), "new a");
  EXPECT_EQ(ReadBytes(b), "new b");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"s.ddt", "s.pdt"}));
}

}  // namespace
}  // namespace quorvant::testing
