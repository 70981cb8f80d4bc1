// savereg and loadreg: image bytes, round trips, short files, the one
// overwrite question and the variable-only file name.
#include <random>

#include "files/files_test_support.h"

namespace quorvant::testing {
namespace {

class RegisterFiles : public FilesTest {
 protected:
  RegisterBuffer& R() { return f.ctx.registers; }

  void FillRandom(unsigned seed) {
    std::mt19937 gen(seed);
    // Index 0 is not part of the image and keeps its initial value, so whole arrays can still be
    // compared after a round trip. The fixed seed makes a failure repeatable.
    for (int a = kFirstAddress; a <= kLastAddress; ++a) {
      R().dinp[a] = gen() & 1;
      R().coil[a] = gen() & 1;
      R().ireg[a] = static_cast<uint16_t>(gen());
      R().hreg[a] = static_cast<uint16_t>(gen());
    }
  }
};

TEST_F(RegisterFiles, ImageBytesFollowTypeAndAddress) {
  R().hreg[1] = 258;
  R().coil[1] = 1;
  R().dinp[9999] = 1;
  R().ireg[1] = 0x1234;
  R().ireg[9999] = 0xBEEF;
  R().hreg[9999] = 0xFFFF;
  EXPECT_EQ(Run("savereg plant"), "Register content has saved to " + Project("plant.bdt") +
                                      ".\nRegister content has saved to " +
                                      Project("plant.wdt") + ".\n");
  std::string bits(19998, '\0');
  // dinp a lies at offset a - 1 and coil a at 9998 + a, so dinp 9999 and coil 1 are neighbours at
  // 9998 and 9999.
  bits[9998] = bits[9999] = 1;
  EXPECT_EQ(ReadBytes(Project("plant.bdt")), bits);
  std::string words(39996, '\0');
  // ireg a starts at 2 * (a - 1) and hreg a 19998 bytes later, low byte first: 258 is 0x0102 and
  // gives 02 01. The values have no zero byte, which would end the C string passed to replace.
  words.replace(0, 2, "\x34\x12");
  words.replace(19996, 2, "\xEF\xBE");
  words.replace(19998, 2, "\x02\x01");
  words.replace(39994, 2, "\xFF\xFF");
  EXPECT_EQ(ReadBytes(Project("plant.wdt")), words);
}

TEST_F(RegisterFiles, RoundTripRestoresTheBuffer) {
  FillRandom(7);
  RegisterBuffer saved = R();
  // The extension is dropped, so this writes plant.bdt and plant.wdt, which "loadreg plant" then
  // finds.
  Run("savereg plant.img");
  R() = RegisterBuffer{};
  EXPECT_EQ(Run("loadreg plant"), "Register content has loaded from " + Project("plant.bdt") +
                                      ".\nRegister content has loaded from " +
                                      Project("plant.wdt") + ".\n");
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(R().dinp, saved.dinp);
  EXPECT_EQ(R().coil, saved.coil);
  EXPECT_EQ(R().ireg, saved.ireg);
  EXPECT_EQ(R().hreg, saved.hreg);
}

TEST_F(RegisterFiles, ShortFilesLoadTheValuesBeforeTheCut) {
  MakeProjectFolder();
  struct Case {
    size_t bdtBytes;  // 0: no file
    size_t wdtBytes;
    const char* failing;  // the file named by the failure line
  };
  const Case cases[] = {
      {10000, 39996, "cut.bdt"},  // all dinp, coil 1
      {19998, 20001, "cut.wdt"},  // all bits, all ireg, hreg 1; half a word dropped
      {19998, 0, "cut.wdt"},
      {0, 39996, "cut.bdt"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Project("cut.bdt"));
    std::filesystem::remove(Project("cut.wdt"));
    if (c.bdtBytes) WriteBytes(Project("cut.bdt"), std::string(c.bdtBytes, '\x01'));
    if (c.wdtBytes) WriteBytes(Project("cut.wdt"), std::string(c.wdtBytes, '\x11'));
    R() = RegisterBuffer{};
    std::string out = Run("loadreg cut");
    EXPECT_EQ(Result(), kFailure);
    std::string fail = "Cannot load register content from " + Project(c.failing) + "!\n";
    // Only the end is compared, because a success line for the .bdt file comes before a .wdt
    // failure. The min keeps the start position from wrapping below zero when the output is too
    // short.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), fail.size())), fail);
    size_t bits = std::min<size_t>(c.bdtBytes, 19998);
    // loadreg stops at the first file that fails, so a short .bdt leaves the words untouched even
    // beside a full .wdt.
    size_t words = std::string(c.failing) == "cut.bdt" ? 0 : c.wdtBytes / 2;
    for (int a = kFirstAddress; a <= kLastAddress; ++a) {
      ASSERT_EQ(R().dinp[a], a <= static_cast<int>(bits) ? 1 : 0) << a;
      // The coils follow the 9999 dinp bytes, so with 10000 bytes only a = 1 passes: 1 + 9999 <=
      // 10000.
      ASSERT_EQ(R().coil[a], a + 9999 <= static_cast<int>(bits) ? 1 : 0) << a;
      ASSERT_EQ(R().ireg[a], a <= static_cast<int>(words) ? 0x1111 : 0) << a;
      ASSERT_EQ(R().hreg[a], a + 9999 <= static_cast<int>(words) ? 0x1111 : 0) << a;
    }
  }
}

TEST_F(RegisterFiles, OtherBitBytesAreKeptAsStored) {
  MakeProjectFolder();
  std::string bits(19998, '\0');
  bits[0] = 5;
  WriteBytes(Project("odd.bdt"), bits);
  WriteBytes(Project("odd.wdt"), std::string(39996, '\0'));
  Run("loadreg odd");
  EXPECT_EQ(R().dinp[1], 5);
  // Saving again shows that the 5 is not turned into 1 on the way in or out.
  Run("savereg back");
  EXPECT_EQ(ReadBytes(Project("back.bdt")), bits);
}

TEST_F(RegisterFiles, OneQuestionCoversBothFiles) {
  Run("savereg plant");
  // This changes the first byte of the .wdt file, so the checks below can tell an old file from a
  // new one.
  R().ireg[1] = 1;
  EXPECT_EQ(Run("savereg plant", "n"), "File exist, overwrite? (y/n)\n");
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(ReadBytes(Project("plant.wdt"))[0], '\0');
  std::string out = Run("savereg plant", "y");
  // rfind with position 0 tests only the start. The success line follows the question directly, so
  // there was no second question for the .wdt file.
  EXPECT_EQ(out.rfind("File exist, overwrite? (y/n)\nRegister content has saved to ", 0), 0u);
  EXPECT_EQ(ReadBytes(Project("plant.wdt"))[0], '\x01');
  // A lone word image is not replaced unasked either.
  std::filesystem::remove(Project("plant.bdt"));
  // No answer is supplied here, and that does not count as consent.
  EXPECT_EQ(Run("savereg plant"), "File exist, overwrite? (y/n)\n");
  EXPECT_FALSE(std::filesystem::exists(Project("plant.bdt")));
}

TEST_F(RegisterFiles, LoadregResolvesOnlyVariables) {
  MakeProjectFolder();
  for (const char* base : {"img", "$c"}) {
    // The bit bytes are 3 for img and 2 for "$c", so dinp 1 tells which file was read.
    WriteBytes(Project(std::string(base) + ".bdt"), std::string(19998, base[0] == '$' ? 2 : 3));
    WriteBytes(Project(std::string(base) + ".wdt"), std::string(39996, '\0'));
  }
  f.Run({"var v img", "const c img"});
  Run("loadreg $v");
  EXPECT_EQ(R().dinp[1], 3);
  Run("loadreg $c");  // the constant is not resolved: files named "$c"
  EXPECT_EQ(R().dinp[1], 2);
  // A variable without a value resolves to empty text, and the command then falls back to the name
  // as typed.
  Run("var empty");
  EXPECT_EQ(Run("loadreg $empty"),
            "Cannot load register content from " + Project("$empty.bdt") + "!\n");
}

TEST_F(RegisterFiles, Failures) {
  EXPECT_EQ(Run("savereg"), "Parameter(s) required!\n");
  EXPECT_EQ(Run("loadreg"), "Parameter(s) required!\n");
  std::string missing = Folder() + "/no/such/plant";
  EXPECT_EQ(Run("savereg " + missing), "Cannot save register content to " + missing + ".bdt!\n");
  EXPECT_EQ(Result(), kFailure);
  // The word image cannot be written: the bit image is not written either.
  std::filesystem::create_directories(Folder() + "/w.wdt");
  // No overwrite question appears in the output, so a folder named w.wdt does not count as an
  // existing file; it is the write that fails.
  EXPECT_EQ(Run("savereg " + Folder() + "/w"),
            "Cannot save register content to " + Folder() + "/w.wdt!\n");
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/w.bdt"));
}

}  // namespace
}  // namespace quorvant::testing
