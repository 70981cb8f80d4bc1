// savecfg and loadcfg: the record layout byte for byte, round trips, partial
// loads and the overwrite questions.
#include "files/files_test_support.h"

namespace quorvant::testing {
namespace {

class SettingsFiles : public FilesTest {
 protected:
  ConnectionTables& T() { return f.ctx.modbus.tables; }

  // dev0: ser com1 9600 8 n 1. dev1: net eth0 502, set over an earlier serial
  // setting whose fields stay. pro0: rtu 17. pro1: tcp with a stale uid and
  // loaded reserved bytes. pro2: a negative uid. con0: dev1 pro2.
  void FillTables() {
    DeviceEntry& d0 = T().devices[0];
    d0.valid = 1;
    d0.deviceType = 1;
    d0.deviceName.Assign("com1");
    d0.baudRateIndex = 3;
    d0.dataBits = 8;
    d0.parityIndex = 1;
    d0.stopBits = 1;
    DeviceEntry& d1 = T().devices[1];
    d1 = DeviceEntry{1, 1, {}, 0, 4, 7, 2, 2};
    d1.deviceName.Assign("/dev/ttyUSB0");
    d1.deviceType = 0;
    d1.deviceName.Assign("eth0");  // the bytes after the length stay
    d1.port = 502;
    T().protocols[0] = ProtocolEntry{1, 1, {}, {}, 17};
    ProtocolEntry& p1 = T().protocols[1];
    p1 = ProtocolEntry{1, 2, {}, {0xAB, 0xCD}, 5};
    p1.ipAddress.Assign("192.168.1.10");
    T().protocols[2] = ProtocolEntry{0, 0, {}, {}, -2};
    T().connections[0] = ConnectionEntry{1, 1, 2};
    T().connections[7] = ConnectionEntry{0, 7, 7};  // reset after being set
  }
};

std::string Text15(const std::string& chars) {
  std::string out = chars;
  out.resize(15, '\0');
  return out;
}

TEST_F(SettingsFiles, WritesEveryRecordFieldByField) {
  FillTables();
  std::string out = Run("savecfg plant");
  EXPECT_EQ(out, "Settings has saved to " + Project("plant.ddt") + ".\n" +
                     "Settings has saved to " + Project("plant.pdt") + ".\n" +
                     "Settings has saved to " + Project("plant.cdt") + ".\n");
  EXPECT_EQ(Result(), kSuccess);

  std::string ddt = std::string("\x01\x01\x04", 3) + Text15("com1") +
                    std::string("\x00\x00\x03\x08\x01\x01", 6) +
                    std::string("\x01\x00\x04", 3) + Text15("eth0/ttyUSB0") +
                    std::string("\xF6\x01\x04\x07\x02\x02", 6) + std::string(6 * 24, '\0');
  EXPECT_EQ(ReadBytes(Project("plant.ddt")), ddt);

  std::string pdt = std::string("\x01\x01\x00", 3) + Text15("") + std::string("\x00\x00", 2) +
                    std::string("\x11\x00\x00\x00", 4) + std::string("\x01\x02\x0C", 3) +
                    Text15("192.168.1.10") + "\xAB\xCD" + std::string("\x05\x00\x00\x00", 4) +
                    std::string(20, '\0') + "\xFE\xFF\xFF\xFF" + std::string(5 * 24, '\0');
  EXPECT_EQ(ReadBytes(Project("plant.pdt")), pdt);

  std::string cdt = std::string("\x01\x01\x02", 3) + std::string(18, '\0') +
                    std::string("\x00\x07\x07", 3);
  EXPECT_EQ(ReadBytes(Project("plant.cdt")), cdt);
}

TEST_F(SettingsFiles, RoundTripKeepsEveryByte) {
  FillTables();
  Run("savecfg " + Folder() + "/a.cfg");
  T() = ConnectionTables{};
  std::string out = Run("loadcfg " + Folder() + "/a");
  EXPECT_EQ(out, "Settings has loaded from " + Folder() + "/a.ddt.\n" +
                     "Settings has loaded from " + Folder() + "/a.pdt.\n" +
                     "Settings has loaded from " + Folder() + "/a.cdt.\n");
  EXPECT_EQ(T().devices[1].deviceName.Str(), "eth0");
  EXPECT_EQ(T().devices[1].baudRateIndex, 4);  // stale serial field
  EXPECT_EQ(T().protocols[1].reserved[1], 0xCD);
  EXPECT_EQ(T().protocols[2].uid, -2);
  EXPECT_EQ(f.ctx.projectName, "default");  // not stored
  Run("savecfg " + Folder() + "/b");
  for (const char* ext : {".ddt", ".pdt", ".cdt"})
    EXPECT_EQ(ReadBytes(Folder() + "/a" + ext), ReadBytes(Folder() + "/b" + ext)) << ext;
}

TEST_F(SettingsFiles, ShortFilesLoadTheCompleteRecords) {
  FillTables();
  Run("savecfg plant");
  std::string ddt = ReadBytes(Project("plant.ddt"));
  std::string pdt = ReadBytes(Project("plant.pdt"));
  std::string cdt = ReadBytes(Project("plant.cdt"));
  // What the tables hold before each load: entry n has valid = 1 and uid 100 + n.
  auto Mark = [&] {
    for (int i = 0; i < kTableSize; ++i) {
      T().devices[i] = DeviceEntry{1, 1, {}, static_cast<uint16_t>(9000 + i), 0, 0, 0, 0};
      T().protocols[i] = ProtocolEntry{1, 0, {}, {}, 100 + i};
      T().connections[i] = ConnectionEntry{1, 5, 5};
    }
  };

  // 100 bytes: four device records and four bytes of the fifth.
  Mark();
  WriteBytes(Project("cut.ddt"), ddt.substr(0, 100));
  WriteBytes(Project("cut.pdt"), pdt);
  EXPECT_EQ(Run("loadcfg cut"), "Cannot load settings from " + Project("cut.ddt") + "!\n");
  EXPECT_EQ(Result(), kFailure);
  EXPECT_EQ(T().devices[0].deviceName.Str(), "com1");
  EXPECT_EQ(T().devices[1].port, 502);
  EXPECT_EQ(T().devices[3].port, 0);
  for (int i = 4; i < kTableSize; ++i) EXPECT_EQ(T().devices[i].port, 9000 + i) << i;
  EXPECT_EQ(T().protocols[0].uid, 100);  // the later tables stay

  // The protocols are missing: devices loaded, the rest stays.
  Mark();
  WriteBytes(Project("nopro.ddt"), ddt);
  EXPECT_EQ(Run("loadcfg nopro"), "Settings has loaded from " + Project("nopro.ddt") + ".\n" +
                                      "Cannot load settings from " + Project("nopro.pdt") + "!\n");
  EXPECT_EQ(T().devices[4].port, 0);
  EXPECT_EQ(T().protocols[1].uid, 101);
  EXPECT_EQ(T().connections[0].device, 5);

  // 23 connection bytes: seven records; bytes after the eighth are ignored.
  Mark();
  WriteBytes(Project("c.ddt"), ddt);
  WriteBytes(Project("c.pdt"), pdt + "trailing");
  WriteBytes(Project("c.cdt"), cdt.substr(0, 23));
  Run("loadcfg c");
  EXPECT_EQ(T().protocols[1].ipAddress.Str(), "192.168.1.10");
  EXPECT_EQ(T().connections[0].protocol, 2);
  EXPECT_EQ(T().connections[6].device, 0);
  EXPECT_EQ(T().connections[7].device, 5);
  EXPECT_EQ(Result(), kFailure);
}

TEST_F(SettingsFiles, AsksBeforeEachExistingFile) {
  Run("savecfg plant");
  T().devices[0].valid = 1;
  T().protocols[0].valid = 1;
  // y for the first file, other keys ignored, then n: only the .ddt changes.
  std::string out = Run("savecfg plant", "xYqn");
  EXPECT_EQ(out, "File exist, overwrite? (y/n)\nSettings has saved to " + Project("plant.ddt") +
                     ".\nFile exist, overwrite? (y/n)\n");
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(ReadBytes(Project("plant.ddt"))[0], '\x01');
  EXPECT_EQ(ReadBytes(Project("plant.pdt"))[0], '\x00');
  // At the end of the input the answer is n.
  EXPECT_EQ(Run("savecfg plant"), "File exist, overwrite? (y/n)\n");
  EXPECT_EQ(Result(), kSuccess);
}

TEST_F(SettingsFiles, Failures) {
  EXPECT_EQ(Run("savecfg"), "Parameter(s) required!\n");
  EXPECT_EQ(Run("loadcfg"), "Parameter(s) required!\n");
  std::string missing = Folder() + "/no/such/plant";
  EXPECT_EQ(Run("savecfg " + missing), "Cannot save settings to " + missing + ".ddt!\n");
  EXPECT_EQ(Result(), kFailure);
  EXPECT_EQ(Run("loadcfg " + missing), "Cannot load settings from " + missing + ".ddt!\n");
  // A folder where a file should be cannot be read or written.
  std::filesystem::create_directories(Folder() + "/dir.ddt");
  EXPECT_EQ(Run("loadcfg " + Folder() + "/dir"),
            "Cannot load settings from " + Folder() + "/dir.ddt!\n");
  EXPECT_EQ(Run("savecfg " + Folder() + "/dir"),
            "Cannot save settings to " + Folder() + "/dir.ddt!\n");
}

TEST_F(SettingsFiles, ResolvesTheFileName) {
  Run("var name " + Folder() + "/viavar.txt");
  Run("savecfg $name");
  EXPECT_EQ(ReadBytes(Folder() + "/viavar.cdt").size(), 24u);
}

}  // namespace
}  // namespace quorvant::testing
