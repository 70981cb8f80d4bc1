// expreg and impreg: the three documents, round trips at the range limits,
// hand-written and hostile import files, parameter failures.
#include <random>

#include "files/files_test_support.h"

namespace quorvant::testing {
namespace {

// Runs expreg and impreg as typed commands in a project folder and checks four things: the printed
// line, the result, the bytes on disk and the registers afterwards. The tests share the live
// buffer behind R(), so those that import first reset it, which leaves the file as the only source
// of the values they find. Get and Put pick a table by type number, so one loop can cover bits and
// words alike. Imported and NotImported build the exact line expected from impreg.
class ExportImport : public FilesTest {
 protected:
  ExportImport() { MakeProjectFolder(); }
  RegisterBuffer& R() { return f.ctx.registers; }

  // Takes the buffer as a parameter so that a saved copy can be read the same way as the live
  // registers.
  static unsigned GetFrom(const RegisterBuffer& r, int type, int a) {
    switch (type) {
      case kDinp: return r.dinp[a];
      case kCoil: return r.coil[a];
      case kIreg: return r.ireg[a];
      default: return r.hreg[a];
    }
  }
  unsigned Get(int type, int a) { return GetFrom(R(), type, a); }
  // The casts cut a value to the cell's width but do not turn it into 0 or 1, so callers mask bit
  // values first.
  void Put(int type, int a, unsigned v) {
    switch (type) {
      case kDinp: R().dinp[a] = static_cast<uint8_t>(v); break;
      case kCoil: R().coil[a] = static_cast<uint8_t>(v); break;
      case kIreg: R().ireg[a] = static_cast<uint16_t>(v); break;
      default: R().hreg[a] = static_cast<uint16_t>(v); break;
    }
  }
  std::string Imported(const std::string& name) {
    return "Register content has imported from " + Project(name) + ".\n";
  }
  std::string NotImported(const std::string& name) {
    return "Cannot import register content from " + Project(name) + "!\n";
  }
};

TEST_F(ExportImport, WritesTheThreeDocuments) {
  R().coil[2] = 1;
  R().coil[5] = 1;
  R().hreg[9999] = 65535;
  R().ireg[7] = 1234;
  R().dinp[3] = 1;
  struct Case {
    const char* command;
    const char* file;
    const char* document;
  };
  // A count that runs past the end is cut: 9998 with count 5 gives only the rows 9998 and 9999.
  // Without a count one register is written. A set bit is -1 in csv and xml but 1 in ini, and
  // R.XML shows that the extension's case does not matter.
  const Case cases[] = {
      {"expreg out.csv coil 1 3", "out.csv", "coil,1,0\r\ncoil,2,-1\r\ncoil,3,0\r\n"},
      {"expreg end.csv hreg 9998 5", "end.csv", "hreg,9998,0\r\nhreg,9999,65535\r\n"},
      {"expreg out.ini coil 5 2", "out.ini", "[coil]\naddr_5=1\naddr_6=0\n"},
      {"expreg R.XML ireg 7 2", "R.XML",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n  <dinp/>\n  <coil/>\n  <ireg>\n"
       "    <reg addr=\"7\">1234</reg>\n    <reg addr=\"8\">0</reg>\n  </ireg>\n  <hreg/>\n"
       "</xml>\n"},
      {"expreg d.xml dinp 3", "d.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n  <dinp>\n"
       "    <reg addr=\"3\">-1</reg>\n  </dinp>\n  <coil/>\n  <ireg/>\n  <hreg/>\n</xml>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), "Register content has exported to " + Project(c.file) + ".\n");
    EXPECT_EQ(Result(), kSuccess);
    EXPECT_EQ(ReadBytes(Project(c.file)), c.document) << c.command;
  }
}

TEST_F(ExportImport, RoundTripsAtTheRangeLimits) {
  // The fixed seed gives the same register values on every run, so a failure can be repeated.
  std::mt19937 gen(11);
  for (const char* format : {"ini", "xml"}) {
    for (int type = kDinp; type <= kHreg; ++type) {
      R() = RegisterBuffer{};
      // Relies on the order of the type numbers: those below kIreg are bit tables and keep one
      // random bit, the others keep 16.
      unsigned mask = type < kIreg ? 1 : 0xFFFF;
      for (int a = kFirstAddress; a <= kLastAddress; ++a) Put(type, a, gen() & mask);
      RegisterBuffer saved = R();
      std::string name = std::string("all.") + format;
      std::string word = kRegisterTypeWords[type];
      // The file name is the same for all four types, so from the second type on the export asks
      // before overwriting and needs the "y".
      Run("expreg " + name + " " + word + " 1 9999", "y");
      R() = RegisterBuffer{};
      ASSERT_EQ(Run("impreg " + name), Imported(name)) << format << " " << word;
      for (int a = kFirstAddress; a <= kLastAddress; ++a)
        ASSERT_EQ(Get(type, a), GetFrom(saved, type, a)) << format << " " << word << " " << a;
      // The last address alone.
      Put(type, 9999, 40001 & mask);
      // Only one row fits from 9999 on. Its value 40001 stays 40001 for words, above the signed
      // 16-bit range, and becomes 1 for bits.
      Run("expreg " + name + " " + word + " 9999 9999", "y");
      Put(type, 9999, 0);
      // Set after the export, so the file does not hold it; it must survive the import, which may
      // change only the addresses the file names.
      Put(type, 9998, 7 & mask);
      Run("impreg " + name);
      EXPECT_EQ(Get(type, 9999), 40001 & mask) << format << " " << word;
      EXPECT_EQ(Get(type, 9998), 7 & mask) << format << " " << word;
    }
  }
  Run("expreg all.csv hreg 1 9999", "y");
  std::string csv = ReadBytes(Project("all.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9999);
  // The searched text is 12 characters long and the closing CR LF takes 2. The register holds
  // 40001 here, five digits, so the last row's match must start 19 bytes before the end.
  EXPECT_EQ(csv.rfind("\r\nhreg,9999,"), csv.size() - 2 - std::to_string(R().hreg[9999]).size() - 12);
}

struct ImportCase {
  const char* name;
  // Null means that no file is written before the import.
  const char* content;
  bool ok;
  std::vector<std::array<unsigned, 3>> expect;  // type, address, value after the import
};

TEST_F(ExportImport, ReadsHandWrittenFiles) {
  // Words wrap at 16 bits: 70000 - 65536 = 4464, and -1 gives 65535. Text that is no number gives
  // 0, while addr_0, addr_10000 and addr_05 are skipped, so hreg 5 keeps 55. For bits, 2 counts as
  // set and xyz as clear. An ini section must match in case ([COIL] is ignored), but an xml table
  // name need not; reg itself must, so REG leaves 88. The attribute's name is free, as id="2"
  // shows, and blanks around numbers are dropped. A missing ini file imports nothing and still
  // succeeds.
  const ImportCase cases[] = {
      {"words.ini",
       "; a comment\r\n[hreg]\r\naddr_1=-1\r\naddr_2 = 70000\r\naddr_3=0x10\r\naddr_4=abc\r\n"
       "addr_0=4\r\naddr_10000=3\r\naddr_05=9\r\n",
       true,
       {{kHreg, 1, 65535}, {kHreg, 2, 4464}, {kHreg, 3, 16}, {kHreg, 4, 0}, {kHreg, 5, 55},
        {kHreg, 6, 66}, {kHreg, 0, 0}}},
      {"bits.ini",
       "[coil]\naddr_1=true\naddr_2=FALSE\naddr_3=-1\naddr_4=0\naddr_5=xyz\naddr_6=2\n"
       "[COIL]\naddr_7=1\n[dinp]\naddr_1=True\n",
       true,
       {{kCoil, 1, 1}, {kCoil, 2, 0}, {kCoil, 3, 1}, {kCoil, 4, 0}, {kCoil, 5, 0}, {kCoil, 6, 1},
        {kCoil, 7, 0}, {kDinp, 1, 1}}},
      {"empty.ini", "", true, {{kHreg, 5, 55}}},
      {"missing.ini", nullptr, true, {{kHreg, 5, 55}}},
      {"names.xml",
       "<root><COIL><reg addr=\"1\">true</reg><reg id=\"2\">-1</reg><reg addr=\"3\">False</reg>"
       "<reg addr=\"0\">1</reg><reg addr=\"10000\">1</reg><!-- note --></COIL>"
       "<Hreg><reg a=\"5\">70000</reg><reg addr=\"6\">-1</reg><other addr=\"7\">5</other>"
       "<REG addr=\"8\">5</REG><reg addr=\" 9 \">\n  42\n</reg><reg addr=\"10\"><![CDATA[9]]></reg>"
       "</Hreg><dinp><reg addr=\"1\" x=\"9\">1</reg></dinp><unknown><reg addr=\"1\">1</reg>"
       "</unknown></root>",
       true,
       {{kCoil, 1, 1}, {kCoil, 2, 1}, {kCoil, 3, 0}, {kHreg, 5, 4464}, {kHreg, 6, 65535},
        {kHreg, 7, 77}, {kHreg, 8, 88}, {kHreg, 9, 42}, {kHreg, 10, 9}, {kDinp, 1, 1},
        {kIreg, 1, 11}}},
      // A reg without content or without attribute ends the import; what
      // came before stays.
      {"nocontent.xml",
       "<xml><hreg><reg addr=\"1\">5</reg><reg addr=\"2\"/><reg addr=\"3\">7</reg></hreg></xml>",
       false,
       {{kHreg, 1, 5}, {kHreg, 3, 33}}},
      {"blank.xml", "<xml><hreg><reg addr=\"1\"> </reg></hreg></xml>", false, {{kHreg, 1, 11}}},
      {"noattr.xml", "<xml><coil><reg addr=\"1\">1</reg><reg>1</reg></coil></xml>", false,
       {{kCoil, 1, 1}}},
  };
  for (const ImportCase& c : cases) {
    R() = RegisterBuffer{};
    for (int a = 1; a <= 10; ++a) {
      // Non-zero and different at each address, so a skipped entry shows its old value (55 at
      // address 5) and cannot be mistaken for an imported 0.
      R().hreg[a] = static_cast<uint16_t>(11 * a);
      R().ireg[a] = static_cast<uint16_t>(11 * a);
    }
    // Set beforehand so that FALSE, 0 and xyz are seen to clear a coil.
    R().coil[2] = R().coil[3] = R().coil[4] = R().coil[5] = 1;
    if (c.content) WriteBytes(Project(c.name), c.content);
    EXPECT_EQ(Run(std::string("impreg ") + c.name), c.ok ? Imported(c.name) : NotImported(c.name));
    EXPECT_EQ(Result(), c.ok ? kSuccess : kFailure) << c.name;
    for (const auto& [type, address, value] : c.expect)
      EXPECT_EQ(Get(static_cast<int>(type), static_cast<int>(address)), value)
          << c.name << " type " << type << " address " << address;
  }
}

TEST_F(ExportImport, HostileFilesFailWithoutReadingOutside) {
  // If an entity were resolved from this file, 4242 could turn up in hreg 1.
  std::string secret = Folder() + "/secret.txt";
  WriteBytes(secret, "4242");
  // Each of the nine levels names the one before ten times, so &l9; would grow from 9 characters
  // to 9 * 10^9 while the file itself stays small.
  std::string laughs = "<!DOCTYPE xml [<!ENTITY l0 \"lollollol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  // Well formed, with a valid register before the long comment; what sets it apart is its length
  // of more than 5 MiB.
  std::string huge = "<xml><hreg><reg addr=\"1\">5</reg></hreg><!--" + std::string(5 << 20, 'x') + "--></xml>";
  // The contents are std::string because binary.xml starts with a zero byte, which would end a C
  // string; its length 8 is given for the same reason. The literal in bom.ini is split because the
  // "add" of addr_9 would otherwise be read as more hex digits of \xBF.
  const std::pair<const char*, std::string> cases[] = {
      {"xxe.xml", "<?xml version=\"1.0\"?><!DOCTYPE xml [<!ENTITY s SYSTEM \"file://" + secret +
                      "\">]><xml><hreg><reg addr=\"1\">&s;</reg></hreg></xml>"},
      {"xxeattr.xml", "<!DOCTYPE xml [<!ENTITY s SYSTEM \"" + secret +
                          "\">]><xml><hreg><reg addr=\"1\" v=\"&s;\">&s;</reg></hreg></xml>"},
      {"dtd.xml", "<!DOCTYPE xml SYSTEM \"" + secret + "\"><xml><hreg><reg addr=\"1\">&s;</reg></hreg></xml>"},
      {"laughs.xml", laughs + "<xml><hreg><reg addr=\"1\">&l9;</reg></hreg></xml>"},
      {"laughsattr.xml", laughs + "<xml><hreg><reg addr=\"&l9;\">1</reg></hreg></xml>"},
      {"truncated.xml", "<?xml version=\"1.0\"?><xml><hreg><reg addr=\"1\">5</reg></hr"},
      {"empty.xml", ""},
      {"binary.xml", std::string("\x00\xFF\x01<xml>", 8)},
      {"huge.xml", huge},
      {"dupkey.ini", "[hreg]\naddr_1=5\naddr_1=6\n"},
      {"dupsection.ini", "[hreg]\naddr_1=5\n[coil]\naddr_1=1\n[hreg]\naddr_2=6\n"},
      {"bom.ini", "\xEF\xBB\xBF" "addr_9=1\n[hreg]\naddr_1=5\n"},
      {"noequals.ini", "[hreg]\naddr_1=5\naddr_2 6\n"},
      {"bracket.ini", "[hreg\naddr_1=5\n"},
      {"nokey.ini", "[hreg]\n=5\n"},
      {"huge.ini", "[hreg]\naddr_1=5\n;" + std::string(5 << 20, 'x') + "\n"},
  };
  for (const auto& [name, content] : cases) {
    R() = RegisterBuffer{};
    WriteBytes(Project(name), content);
    EXPECT_EQ(Run(std::string("impreg ") + name), NotImported(name));
    EXPECT_EQ(Result(), kFailure) << name;
    // Several files hold a valid addr_1=5 ahead of the fault, and it must not be applied. This
    // differs from a reg without content, where earlier values stay.
    EXPECT_EQ(R().hreg[1], 0) << name;
    // Matters for dupsection.ini, which sets coil 1 before the repeated [hreg].
    EXPECT_EQ(R().coil[1], 0) << name;
  }
  // A file that cannot be read at all.
  std::filesystem::create_directories(Project("folder.ini"));
  // The name exists, so this is not the missing ini file that counts as a successful empty import.
  EXPECT_EQ(Run("impreg folder.ini"), NotImported("folder.ini"));
}

TEST_F(ExportImport, ParameterFailures) {
  // Each bad parameter follows valid ones, so the message shows which check stopped the command. 0
  // and 10000 lie just outside the range. Hreg is refused here although the xml import accepts it
  // as an element name, and csv can be exported but not imported.
  const std::pair<const char*, const char*> cases[] = {
      {"expreg", "Parameter(s) required!\n"},
      {"expreg a.csv", "Parameter(s) required!\n"},
      {"expreg a.csv hreg", "Parameter(s) required!\n"},
      {"expreg out.txt hreg 1", "Useable file types:  csv ini xml\n"},
      {"expreg noextension hreg 1", "Useable file types:  csv ini xml\n"},
      {"expreg a.csv Hreg 1", "2nd parameter: dinp coil ireg hreg\n"},
      {"expreg a.csv hreg 0", "3rd parameter: 1-9999\n"},
      {"expreg a.csv hreg 10000", "3rd parameter: 1-9999\n"},
      {"expreg a.csv hreg x", "3rd parameter: 1-9999\n"},
      {"expreg a.csv hreg 1 0", "4th parameter: 1-9999\n"},
      {"expreg a.csv hreg 1 10000", "4th parameter: 1-9999\n"},
      {"impreg", "Parameter(s) required!\n"},
      {"impreg out.csv", "Useable file types:  ini xml\n"},
      {"impreg out", "Useable file types:  ini xml\n"},
  };
  for (const auto& [line, out] : cases) {
    EXPECT_EQ(Run(line), out) << line;
    EXPECT_EQ(Result(), kFailure) << line;
  }
  // The rejected commands must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(Project("a.csv")));
  // A typed folder is used in place of the project folder, and the messages repeat the path as
  // typed.
  std::string bad = Folder() + "/no/such/x.xml";
  EXPECT_EQ(Run("expreg " + bad + " hreg 1"), "Cannot export register content to " + bad + "!\n");
  EXPECT_EQ(Run("impreg " + bad), "Cannot import register content from " + bad + "!\n");
  // Values are resolved.
  f.Run({"var file v.csv", "var first 9999", "var n 3"});
  // Resolves to hreg 9999 3, which is again cut to the one row that exists.
  Run("expreg $file hreg $first $n");
  EXPECT_EQ(ReadBytes(Project("v.csv")), "hreg,9999,0\r\n");
}

TEST_F(ExportImport, OverwriteQuestion) {
  Run("expreg out.ini hreg 1");
  // Makes the second export differ from the first, so the file's bytes show which of them it
  // holds.
  R().coil[1] = 1;
  EXPECT_EQ(Run("expreg out.ini coil 1", "n"), "File exist, overwrite? (y/n)\n");
  // Answering n is not a failure: the question is the only output and the old file stays.
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(ReadBytes(Project("out.ini")), "[hreg]\naddr_1=0\n");
  // After y the file holds only the new section.
  Run("expreg out.ini coil 1", "y");
  EXPECT_EQ(ReadBytes(Project("out.ini")), "[coil]\naddr_1=1\n");
}

}  // namespace
}  // namespace quorvant::testing
