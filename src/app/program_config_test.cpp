// The program configuration file, and the color and echo commands.
#include "app/program_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fixture.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and NULs as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The colours and the echo mode as one text, for compact comparisons.
std::string Describe(const ProgramSettings& s) {
  // The numbers stand in the order of the color command's parameters, and the echo mode is printed
  // as its number: the defaults give "7 0 10 12 14 echo 0", and `echo hex` ends in "echo 2".
  return std::to_string(s.foregroundColor) + " " + std::to_string(s.backgroundColor) + " " +
         std::to_string(s.receivedTextColor) + " " + std::to_string(s.transmittedTextColor) +
         " " + std::to_string(s.varmonColor) + " echo " + std::to_string(s.echoMode);
}

// A program folder of its own, with the configuration file in it.
struct ConfigFixture : testing::Fixture {
  // Loading and saving both find the file through programDirectory, so it has to be set before
  // either is called.
  ConfigFixture() { ctx.programDirectory = dir.Folder(); }
  fs::path File() const { return dir.path() / "settings/quorvant.ini"; }
  // Creates the settings folder if needed and replaces any earlier text. The unnamed stream is
  // destroyed at the end of its statement, so the bytes are flushed and the file is closed before
  // a test loads it.
  void WriteFile(const std::string& text) {
    fs::create_directories(dir.path() / "settings");
    std::ofstream(File(), std::ios::binary) << text;
  }
  // Files in the settings folder besides the configuration.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    // The iterator throws when the settings folder is missing, so that folder must exist before
    // Others() is called. The order it gives is unspecified, hence the sort before lists are
    // compared.
    for (const auto& e : fs::directory_iterator(dir.path() / "settings"))
      if (e.path().filename() != "quorvant.ini") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Settings() const { return Describe(ctx.settings); }
  testing::TempDir dir;
};

// The load has to reset values already in the context: foreground 3 and histlast 9 are set first
// and must come back as 7 and 0, though there is no file to read.
TEST(ProgramConfig, FirstRunUsesDefaultsAndWritesEveryKey) {
  ConfigFixture f;
  f.ctx.settings.foregroundColor = 3;
  f.ctx.history.histlast = 9;
  LoadProgramConfig(f.ctx);
  EXPECT_EQ(f.Settings(), "7 0 10 12 14 echo 0");
  EXPECT_EQ(f.ctx.history.histlast, 0);
  EXPECT_EQ(f.ctx.settings.comDevices[3], "/dev/ttyS3");

  SaveProgramConfig(f.ctx);
  std::string want =
      "[cmdline-colors]\nforeground=7\nbackground=0\nreceivedtext=10\ntransmittedtext=12\n"
      "variable_monitor=14\n[connection]\necho=0\n[cmdline-history]\nhistitem=0\nhistlast=0\n";
  for (int i = 0; i < 256; ++i) want += "line" + std::to_string(i) + "=\n";
  want += "[serial-ports]\ncom1=/dev/ttyS0\ncom2=/dev/ttyS1\ncom3=/dev/ttyS2\ncom4=/dev/ttyS3\n";
  want += "[modbus]\ntiming=classic\ntimeout=1000\nport_idle_ms=1000\n";
  EXPECT_EQ(ReadText(f.File()), want);
  EXPECT_TRUE(f.Others().empty());  // no temporary file or backup left behind
}

TEST(ProgramConfig, AFileThatHoldsTheSettingsAlreadyIsNotRewritten) {
  ConfigFixture f;
  LoadProgramConfig(f.ctx);
  SaveProgramConfig(f.ctx);
  const std::string first = ReadText(f.File());
  // The file is replaced by a rename, so a rewrite shows as a new inode.
  struct stat before {};
  ASSERT_EQ(::stat(f.File().c_str(), &before), 0);
  SaveProgramConfig(f.ctx);
  struct stat after {};
  ASSERT_EQ(::stat(f.File().c_str(), &after), 0);
  // The new text would go to a temporary file while the old one still exists, so the two could not
  // share an inode; an equal inode means that no write took place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadText(f.File()), first);

  // A changed setting, and the same settings written another way, are rewritten.
  f.Run("color 1 2 3 4 5");
  SaveProgramConfig(f.ctx);
  const std::string changed = ReadText(f.File());
  EXPECT_NE(changed.find("foreground=1\n"), std::string::npos);
  std::string spaced = changed;
  // The 12 characters of "foreground=1" become "foreground = 1", so the value is the same and only
  // the text differs. Equal values alone are therefore no reason to skip the write.
  spaced.replace(spaced.find("foreground=1"), 12, "foreground = 1");
  f.WriteFile(spaced);
  SaveProgramConfig(f.ctx);
  EXPECT_EQ(ReadText(f.File()), changed);
}

// f writes the file and g, in a folder of its own, gets nothing but its text, so what g holds
// after the load came from the file or the defaults.
TEST(ProgramConfig, KeepsSettingsAndHistoryAcrossRuns) {
  // Lines with what matters to INI syntax, and blanks at the ends.
  const std::vector<std::string> lines = {
      "print \"a;b\"", "; not a comment", "# nor this", "let x=1", "[not-a-section]",
      "  leading", "trailing  ", "\"quoted\"", "\"", " ", "\ttab", "caf\xc3\xa9 \x01"};
  std::string saved;
  {
    ConfigFixture f;
    f.Run("color 1 2 3 4 5");
    f.Run("echo hex");
    for (const std::string& line : lines) f.ctx.history.Add(line);
    f.ctx.history.histitem = 4;
    f.ctx.settings.comDevices[1] = "/dev/ttyUSB0";
    SaveProgramConfig(f.ctx);
    saved = ReadText(f.File());

    ConfigFixture g;
    g.WriteFile(saved);
    LoadProgramConfig(g.ctx);
    EXPECT_EQ(g.Settings(), "1 2 3 4 5 echo 2");
    EXPECT_EQ(g.ctx.history.histlast, static_cast<int>(lines.size()));
    EXPECT_EQ(g.ctx.history.histitem, 4);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(g.ctx.history.lines[i], lines[i]) << i;
    EXPECT_EQ(g.ctx.history.lines[lines.size()], "");
    EXPECT_EQ(g.ctx.settings.comDevices[1], "/dev/ttyUSB0");
    EXPECT_EQ(g.ctx.settings.comDevices[0], "/dev/ttyS0");
  }
  // Blanks at the ends survive because the value is wrapped in quotes. A line with quotes of its
  // own gets a second pair, so that taking one pair off while loading gives back "quoted" with its
  // quotes.
  EXPECT_NE(saved.find("line5=\"  leading\"\n"), std::string::npos);
  EXPECT_NE(saved.find("line7=\"\"quoted\"\"\n"), std::string::npos);
}

TEST(ProgramConfig, TimingIsKeptAndABadValueGivesItsDefault) {
  // The timeout range is pinned from both sides: 10 and 60000 are kept, 9 and 60001 give the
  // default. Only plain decimal counts, so 0x20 is refused, and FAST is refused because the timing
  // word is matched in its exact case.
  struct Case {
    const char* section;
    uint8_t mode;
    int timeout;
  } cases[] = {
      {"timing=fast\ntimeout=250\n", kTimingFast, 250},
      {"timing=fast\ntimeout=10\n", kTimingFast, 10},
      {"timing=fast\ntimeout=60000\n", kTimingFast, 60000},
      {"timing=FAST\ntimeout=9\n", kTimingClassic, kDefaultTimeoutMs},
      {"timing=slow\ntimeout=60001\n", kTimingClassic, kDefaultTimeoutMs},
      {"timing=\ntimeout=0x20\n", kTimingClassic, kDefaultTimeoutMs},
      {"", kTimingClassic, kDefaultTimeoutMs},
  };
  for (const Case& c : cases) {
    ConfigFixture f;
    f.WriteFile(std::string("[modbus]\n") + c.section);
    LoadProgramConfig(f.ctx);
    EXPECT_EQ(f.ctx.settings.timingMode, c.mode) << c.section;
    EXPECT_EQ(f.ctx.settings.timeoutMs, c.timeout) << c.section;
  }
  ConfigFixture f;
  f.Run("timing fast 321");
  SaveProgramConfig(f.ctx);
  ConfigFixture g;
  g.WriteFile(ReadText(f.File()));
  LoadProgramConfig(g.ctx);
  EXPECT_EQ(g.ctx.settings.timingMode, kTimingFast);
  EXPECT_EQ(g.ctx.settings.timeoutMs, 321);
}

// A relative name is placed under the default folder of the program directory, but the save writes
// back the name as the user wrote it, not the resolved path.
TEST(ProgramConfig, TheTrafficLogRunsFromTheStartOnlyWhenTheUserWroteItsFile) {
  ConfigFixture f;
  f.WriteFile("[modbus]\ntraffic_log=plant.log\n");
  LoadProgramConfig(f.ctx);
  EXPECT_TRUE(f.ctx.modbus.traffic.IsOpen());
  EXPECT_EQ(f.ctx.modbus.traffic.Path(), f.dir.Folder() + "default/plant.log");
  SaveProgramConfig(f.ctx);
  EXPECT_NE(ReadText(f.File()).find("traffic_log=plant.log\n"), std::string::npos);

  ConfigFixture g;
  g.Run("mblog other.log");
  SaveProgramConfig(g.ctx);  // a log started by hand is not kept for the next start
  EXPECT_EQ(ReadText(g.File()).find("traffic_log"), std::string::npos);

  ConfigFixture h;
  h.WriteFile("[modbus]\ntraffic_log=" + h.dir.Folder() + "none/plant.log\n");
  LoadProgramConfig(h.ctx);
  EXPECT_FALSE(h.ctx.modbus.traffic.IsOpen());
  EXPECT_EQ(h.console.Take(), "Cannot open the traffic log " + h.dir.Folder() + "none/plant.log!\n");
}

// With b before a, a writer that sorted its keys would be noticed. background keeps its place and
// its 4, custom stays, and the missing colour keys are added after them.
TEST(ProgramConfig, SavingKeepsWhatTheUserWrote) {
  ConfigFixture f;
  f.WriteFile("top=1\n[mine]\nb=2\na=1\n[cmdline-colors]\nbackground=4\ncustom=x\n");
  LoadProgramConfig(f.ctx);
  EXPECT_EQ(f.Settings(), "7 4 10 12 14 echo 0");
  SaveProgramConfig(f.ctx);
  std::string text = ReadText(f.File());
  // Boost's writer puts top-level keys first and keeps every order it read.
  EXPECT_EQ(text.substr(0, text.find("[connection]")),
            "top=1\n[mine]\nb=2\na=1\n[cmdline-colors]\nbackground=4\ncustom=x\nforeground=7\n"
            "receivedtext=10\ntransmittedtext=12\nvariable_monitor=14\n");
  EXPECT_TRUE(f.Others().empty());
}

struct HostileCase {
  const char* what;
  std::string file;
  const char* settings;  // after loading
  bool backup;           // the save keeps the old file aside
  const char* kept;      // a text the saved file must still hold
};

// A backup is expected when the rewrite would lose something, such as a refused line, a comment or
// an empty section. A bad value alone makes none: background=-1 gives 0 and the file is simply
// rewritten.
TEST(ProgramConfig, HostileFilesGiveDefaultsAndLoseNothing) {
  // In the row with the broken header only the header line is refused, so foreground=2 falls under
  // [mine] and the colour stays at 7.
  const HostileCase cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[cmdline-colors]\r\nforeground=12\r\n",
       "12 0 10 12 14 echo 0", false, "foreground=12"},
      {"duplicate key keeps the first",
       "[cmdline-colors]\nforeground=3\nforeground=4\n[mine]\nk=v\n", "3 0 10 12 14 echo 0",
       true, "[mine]\nk=v\n"},
      {"duplicate section is left out with its keys",
       "[cmdline-colors]\nforeground=3\n[mine]\nk=v\n[cmdline-colors]\nbackground=5\n",
       "3 0 10 12 14 echo 0", true, "[mine]\nk=v\n"},
      {"garbage lines", "[mine]\nk=v\nthis is not ini\n=x\n[cmdline-colors]\nforeground=2\n",
       "2 0 10 12 14 echo 0", true, "[mine]\nk=v\n"},
      {"broken section header", "[mine]\nk=v\n[cmdline-colors\nforeground=2\n",
       "7 0 10 12 14 echo 0", true, "[mine]\nk=v\n"},
      {"numbers out of range or not numbers",
       "[cmdline-colors]\nforeground=99999999999999999999\nbackground=-1\nreceivedtext=16\n"
       "transmittedtext=0x0c\nvariable_monitor= 9 \n[connection]\necho=3\n",
       "7 0 10 12 9 echo 0", false, "variable_monitor=9"},
      {"echo not a number", "[connection]\necho=on ; comment\n", "7 0 10 12 14 echo 0", false,
       "echo=0"},
      {"section name used as a top-level key", "cmdline-colors=5\n[mine]\nk=v\n",
       "7 0 10 12 14 echo 0", true, "[mine]\nk=v\n"},
      {"binary", std::string("\x00\xff[\x01]\n\x7f=\x80\n", 9), "7 0 10 12 14 echo 0", true,
       ""},
      {"empty", "", "7 0 10 12 14 echo 0", false, ""},
      // What Boost's writer would drop: the old file is kept once.
      {"comments", "; my note\n[cmdline-colors]\n  # old: 4\nforeground=3\n",
       "3 0 10 12 14 echo 0", true, "foreground=3"},
      {"empty section", "[empty]\n[mine]\nk=v\n", "7 0 10 12 14 echo 0", true,
       "[mine]\nk=v\n"},
  };
  for (const HostileCase& c : cases) {
    ConfigFixture f;
    f.WriteFile(c.file);
    LoadProgramConfig(f.ctx);
    EXPECT_EQ(f.Settings(), c.settings) << c.what;
    SaveProgramConfig(f.ctx);
    std::string saved = ReadText(f.File());
    EXPECT_NE(saved.find(c.kept), std::string::npos) << c.what << "\n" << saved;
    EXPECT_EQ(f.Others(), c.backup ? std::vector<std::string>{"quorvant.ini.bak"}
                                   : std::vector<std::string>{})
        << c.what;
    // The backup must match the old file byte for byte, because it is the only copy left of the
    // lines and comments that the rewrite dropped.
    if (c.backup) {
      EXPECT_EQ(ReadText(f.dir.path() / "settings/quorvant.ini.bak"), c.file) << c.what;
    }
    // The saved file reads back cleanly: the next save keeps no new backup.
    LoadProgramConfig(f.ctx);
    SaveProgramConfig(f.ctx);
    EXPECT_EQ(f.Others().size(), c.backup ? 1u : 0u) << c.what;
  }
}

TEST(ProgramConfig, HistoryNumbersAreHeldInRange) {
  // histlast is held to 0-256 and histitem to 0-histlast: "9" with "5" gives 5 and 5, "-4" with
  // "1000" gives 0 and 256. Text that is no number gives 0, and so does the 20-digit histlast,
  // which is not cut to 256 as 1000 is.
  struct Case {
    const char* histitem;
    const char* histlast;
    int item, last;
  };
  const Case cases[] = {
      {"9", "5", 5, 5},        {"-4", "1000", 0, 256}, {"3", "x", 0, 0},
      {"x", "7", 0, 7},        {"256", "256", 256, 256},
      {"1", "99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    ConfigFixture f;
    f.WriteFile(std::string("[cmdline-history]\nhistitem=") + c.histitem + "\nhistlast=" +
                c.histlast + "\nline0=first\n");
    LoadProgramConfig(f.ctx);
    EXPECT_EQ(f.ctx.history.histitem, c.item) << c.histitem << " " << c.histlast;
    EXPECT_EQ(f.ctx.history.histlast, c.last) << c.histitem << " " << c.histlast;
    // line0 is loaded whatever histlast says, even in the rows where that ends up as 0.
    EXPECT_EQ(f.ctx.history.lines[0], "first");
  }
}

// One hundred refused lines are too many to repair, so the load drops even the good foreground=1
// and uses 7. The old text has to survive in a backup instead.
TEST(ProgramConfig, TooManyBadLinesStartAfreshButKeepTheFile) {
  ConfigFixture f;
  std::string junk = "[cmdline-colors]\nforeground=1\n";
  for (int i = 0; i < 100; ++i) junk += "junk line " + std::to_string(i) + "\n";
  f.WriteFile(junk);
  // Earlier backups are never overwritten.
  std::ofstream(f.dir.path() / "settings/quorvant.ini.bak") << "older";
  LoadProgramConfig(f.ctx);
  EXPECT_EQ(f.Settings(), "7 0 10 12 14 echo 0");
  SaveProgramConfig(f.ctx);
  EXPECT_EQ(f.Others(), (std::vector<std::string>{"quorvant.ini.bak", "quorvant.ini.bak.1"}));
  EXPECT_EQ(ReadText(f.dir.path() / "settings/quorvant.ini.bak"), "older");
  EXPECT_EQ(ReadText(f.dir.path() / "settings/quorvant.ini.bak.1"), junk);
  // 29 is the length of the expected text: 17 characters for the section line with its line end
  // and 12 for foreground=7.
  EXPECT_EQ(ReadText(f.File()).substr(0, 29), "[cmdline-colors]\nforeground=7");
}

TEST(ProgramConfig, AFileThatCannotBeReadIsLeftAlone) {
  ConfigFixture f;
  // A folder under the file's name cannot be read as a file by any user, whereas taking away read
  // permission would not stop root. The child folder shows that the save neither replaced nor
  // emptied it.
  fs::create_directories(f.File() / "inside");
  LoadProgramConfig(f.ctx);
  EXPECT_EQ(f.Settings(), "7 0 10 12 14 echo 0");
  SaveProgramConfig(f.ctx);
  EXPECT_TRUE(fs::is_directory(f.File() / "inside"));
  EXPECT_TRUE(f.Others().empty());
}

// The [mqtt] values and every yes-or-no setting are checked when read: a
// value that is not allowed is said with the file, the key and what is
// allowed, and the default is used; the yes-or-no words are taken in any case.
TEST(ProgramConfig, BadMqttValuesAndBooleansAreSaidAndTheDefaultUsed) {
  ConfigFixture f;
  // The messages come in the loader's own order, port first, though qos stands first in the file.
  // queue, max_writes_per_s and verify_name=OFF are allowed values and must not be mentioned.
  f.WriteFile(
      "[mqtt]\nqos=2\nkeepalive=abc\nretain=maybe\nport=0\nqueue=7\nmax_writes_per_s=5\n"
      "[tls]\nverify_name=OFF\n");
  LoadProgramConfig(f.ctx);
  const std::string file = f.File().string();
  EXPECT_EQ(f.console.Take(),
            "Bad setting in " + file + ": [mqtt] port=0 (allowed: 1-65535), using 1883.\n"
            "Bad setting in " + file + ": [mqtt] keepalive=abc (allowed: 5-65535), using 30.\n"
            "Bad setting in " + file + ": [mqtt] qos=2 (allowed: 0-1), using 1.\n"
            "Bad setting in " + file +
                ": [mqtt] retain=maybe (allowed: on off true false yes no 1 0), using on.\n");
  const MqttSettings& m = f.ctx.mqtt.settings;
  EXPECT_EQ(m.qos, 1);
  EXPECT_EQ(m.keepalive, 30);
  EXPECT_TRUE(m.retain);
  EXPECT_EQ(m.port, 1883);
  EXPECT_EQ(m.queue, 7);
  EXPECT_EQ(m.maxWritesPerS, 5);
  EXPECT_FALSE(f.ctx.settings.tls.verifyName);

  const std::pair<const char*, bool> words[] = {
      {"No", false}, {"FALSE", false}, {"0", false}, {"Yes", true}, {"TRUE", true}, {"", true}};
  for (auto [word, retain] : words) {
    ConfigFixture g;
    g.WriteFile(std::string("[mqtt]\nretain=") + word + "\n[tls]\nverify_name=" + word + "\n");
    LoadProgramConfig(g.ctx);
    // A refused word would also leave the setting on, so the silent console is what tells an
    // accepted Yes or TRUE from a refused one.
    EXPECT_EQ(g.console.Take(), "") << word;
    EXPECT_EQ(g.ctx.mqtt.settings.retain, retain) << word;
    EXPECT_EQ(g.ctx.settings.tls.verifyName, retain) << word;
  }
  ConfigFixture h;
  h.WriteFile("[tls]\nverify_name=nope\n");
  // A mistyped verify_name must leave the name check on, not turn it off.
  LoadProgramConfig(h.ctx);
  EXPECT_EQ(h.console.Take(), "Bad setting in " + h.File().string() +
                                  ": [tls] verify_name=nope (allowed: on off true false yes no "
                                  "1 0), using on.\n");
  EXPECT_TRUE(h.ctx.settings.tls.verifyName);
}

TEST(ColorCommand, SetsAllFiveOrNone) {
  struct Case {
    const char* line;
    const char* out;
    const char* settings;
  };
  // Only the first bad parameter is named: "1 x -1" reports the 2nd. The valid colour before it is
  // not stored either, so the foreground stays 7.
  const Case cases[] = {
      {"color 15 1 10 12 14", "", "15 1 10 12 14 echo 0"},
      {"color 15 1 10 12", "Parameter(s) required!\n", "7 0 10 12 14 echo 0"},
      {"color 16 1 10 12 14", "1st parameter: 0-15\n", "7 0 10 12 14 echo 0"},
      {"color 7 0 10 12 99", "5th parameter: 0-15\n", "7 0 10 12 14 echo 0"},
      {"color 1 x -1 12 14", "2nd parameter: 0-15\n", "7 0 10 12 14 echo 0"},
      {"color $fg 1 10 12 $vm", "", "2 1 10 12 9 echo 0"},
  };
  for (const Case& c : cases) {
    testing::Fixture f;
    f.Run({"var fg 2", "const vm 9"});
    EXPECT_EQ(f.Run(c.line), c.out) << c.line;
    EXPECT_EQ(Describe(f.ctx.settings), c.settings) << c.line;
  }
}

// swap steps from off to on, to hex and back to off, so three steps end where they began.
TEST(EchoCommand, ShowsSetsAndSteps) {
  testing::Fixture f;
  EXPECT_EQ(f.Run("echo"), "off\n");
  EXPECT_EQ(f.Run({"echo swap", "echo swap", "echo swap"}),
            "Echo mode: on\nEcho mode: hex\nEcho mode: off\n");
  EXPECT_EQ(f.Run("echo hex"), "Echo mode: hex\n");
  EXPECT_EQ(f.Run("echo"), "hex\n");
  EXPECT_EQ(f.Run("echo HEX"), "1st parameter: off on hex swap\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.Run({"echo on", "echo"}), "Echo mode: on\non\n");
}

}  // namespace
}  // namespace quorvant
