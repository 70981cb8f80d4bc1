// The MO reader and the catalog lookups, with catalogs built by msgfmt.
#include "shell/translation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "testing/temp_dir.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;

struct PoEntry {
  const char* context;  // nullptr: none
  const char* id;
  const char* str;
  const char* plural = nullptr;  // with a plural form, `str` is msgstr[0]
};

std::string PoQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

using testing::TempDir;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a .po file and compiles it with the real msgfmt into `mo`.
void Compile(const fs::path& mo, std::initializer_list<PoEntry> entries, bool bigEndian = false) {
  fs::path po = mo;
  po.replace_extension(".po");
  fs::create_directories(mo.parent_path());
  std::ofstream out(po, std::ios::binary);
  out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  for (const PoEntry& e : entries) {
    if (e.context) out << "msgctxt " << PoQuote(e.context) << "\n";
    out << "msgid " << PoQuote(e.id) << "\n";
    if (e.plural) {
      out << "msgid_plural " << PoQuote(e.plural) << "\nmsgstr[0] " << PoQuote(e.str)
          << "\nmsgstr[1] \"other\"\n\n";
    } else {
      out << "msgstr " << PoQuote(e.str) << "\n\n";
    }
  }
  out.close();
  std::string cmd = "msgfmt " + std::string(bigEndian ? "--endianness=big " : "") + "-o '" +
                    mo.string() + "' '" + po.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The byte string of a catalog built from `entries`.
std::string Build(std::initializer_list<PoEntry> entries, bool bigEndian = false) {
  TempDir dir;
  fs::path mo = dir.path() / "c.mo";
  Compile(mo, entries, bigEndian);
  return ReadBytes(mo);
}

// Every text that differs from the English default, as "key=text" lines.
std::string Changed(const MessageCatalog& catalog) {
  std::string out;
  for (int i = 0; i < kMessageCount; ++i) {
    auto id = static_cast<MessageId>(i);
    if (catalog.Text(id) != MessageCatalog::Default(id))
      out += std::string(MessageCatalog::Key(id)) + "=" + catalog.Text(id) + "\n";
  }
  return out;
}

// Applies from a heap block of exactly the given size, so that the sanitizer
// sees any read past its end.
bool ApplyExact(MessageCatalog& catalog, std::string_view bytes) {
  auto block = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return ApplyCatalogBytes(catalog, std::string_view(block.get(), bytes.size()));
}

TEST(MoReader, ReadsBothByteOrders) {
  for (bool big : {false, true}) {
    std::string mo = Build({{nullptr, "No such command!", "Nincs ilyen parancs!"}}, big);
    EXPECT_EQ(static_cast<unsigned char>(mo[0]), big ? 0x95 : 0xDE);
    MessageCatalog catalog;
    ASSERT_TRUE(ApplyCatalogBytes(catalog, mo)) << big;
    EXPECT_EQ(Changed(catalog), "quorvant.err00=Nincs ilyen parancs!\n") << big;
  }
}

TEST(MoReader, ContextComesBeforeThePlainMsgid) {
  std::string mo = Build({
      {"quorvant.msg05", "parameter:", "parameter (context):"},
      {nullptr, "parameter:", "parameter (plain):"},
      {nullptr, "UID must be 1-247!", "UID 1-247!"},
      // A context of another key does not count for this text, nor for the key.
      {"quorvant.err03", "No such command!", "wrong key"},
      // Multi-line texts match with their CR LF.
      {nullptr, "Note:\r\n  - register: local buffer register\r\n"
                "  - remote register: register of the connected device\r\n", "Megjegyzes:\r\n"},
      // Of a plural entry the first form is the translation.
      {nullptr, "Echo mode: ", "Visszhang: ", "Echo modes: "},
  });
  MessageCatalog catalog;
  ASSERT_TRUE(ApplyCatalogBytes(catalog, mo));
  EXPECT_EQ(Changed(catalog),
            "quorvant.msg05=parameter (context):\n"
            "quorvant.msg24=Megjegyzes:\r\n\n"
            "quorvant.msg28=Visszhang: \n"
            "quorvant.err06=UID 1-247!\n");
}

TEST(MoReader, LaterCatalogsTranslateFromEnglishAndWin) {
  std::string first = Build({{nullptr, "No such command!", "first err00"},
                             {nullptr, "Device number must be 0-7!", "first err01"}});
  std::string second = Build({{nullptr, "No such command!", "second err00"},
                              // keyed by the first catalog's text: never matches
                              {nullptr, "first err01", "second err01"}});
  MessageCatalog catalog;
  ASSERT_TRUE(ApplyCatalogBytes(catalog, first));
  ASSERT_TRUE(ApplyCatalogBytes(catalog, second));
  EXPECT_EQ(Changed(catalog), "quorvant.err00=second err00\nquorvant.err01=first err01\n");
}

TEST(MoReader, EveryPrefixIsRefusedOrReadWhole) {
  for (bool big : {false, true}) {
    std::string mo = Build({{"quorvant.err00", "No such command!", "ctx"},
                            {nullptr, "Calculating error!", "calc"},
                            {nullptr, "Script buffer is full!", "full"}},
                           big);
    MessageCatalog whole;
    ASSERT_TRUE(ApplyCatalogBytes(whole, mo));
    for (size_t n = 0; n < mo.size(); ++n) {
      MessageCatalog catalog;
      bool applied = ApplyExact(catalog, std::string_view(mo).substr(0, n));
      EXPECT_EQ(Changed(catalog), applied ? Changed(whole) : "") << "prefix " << n;
      // A prefix that cuts into a string's text cannot be accepted.
      if (n + 1 < mo.size()) {
        EXPECT_FALSE(applied) << "prefix " << n;
      }
    }
  }
}

TEST(MoReader, CorruptedFilesChangeNothingOrStayInside) {
  const std::string mo = Build({{nullptr, "No such command!", "x"},
                                {"quorvant.err05", "Parameter(s) required!", "y"}});
  // Every byte set to a hostile value in turn: refused with no change, or
  // applied; the sanitizer catches any read outside.
  for (size_t at = 0; at < mo.size(); ++at) {
    for (unsigned char value : {0x00, 0x7F, 0xFF}) {
      std::string bad = mo;
      bad[at] = static_cast<char>(value);
      MessageCatalog catalog;
      if (!ApplyExact(catalog, bad)) {
        EXPECT_EQ(Changed(catalog), "") << at;
      }
    }
  }
  auto withWord = [&](size_t at, uint32_t value) {
    std::string bad = mo;
    for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<char>(value >> (8 * i));
    return bad;
  };
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case refused[] = {
      {"magic", 0, 0x12345678},
      {"major revision 2", 4, 0x00020000},
      {"string count beyond the file", 8, 0x10000000},
      {"table of originals beyond the file", 12, 0xFFFFFFF0},
      {"table of translations beyond the file", 16, 0xFFFFFFFC},
  };
  for (const Case& c : refused) {
    MessageCatalog catalog;
    EXPECT_FALSE(ApplyExact(catalog, withWord(c.at, c.value))) << c.what;
    EXPECT_EQ(Changed(catalog), "") << c.what;
  }
  // One string whose pair in a table is cut by the end of the file: its
  // length lies inside, its offset would not.
  for (size_t table : {12, 16}) {
    std::string bad = withWord(8, 1);
    for (int i = 0; i < 4; ++i) bad[table + i] = static_cast<char>((mo.size() - 4) >> (8 * i));
    MessageCatalog catalog;
    EXPECT_FALSE(ApplyExact(catalog, bad)) << table;
  }
  // A minor revision is read; a string of the last entry reaching past the
  // end refuses the whole file, also the entries before it.
  MessageCatalog minor;
  EXPECT_TRUE(ApplyExact(minor, withWord(4, 0x00000001)));
  uint32_t count = static_cast<unsigned char>(mo[8]);
  uint32_t translations = static_cast<unsigned char>(mo[16]);
  MessageCatalog last;
  EXPECT_FALSE(ApplyExact(last, withWord(translations + 8 * (count - 1), 0x7FFFFFFF)));
  EXPECT_EQ(Changed(last), "");
}

TEST(MoReader, ReadsFilesAndSkipsWhatIsNoCatalog) {
  TempDir dir;
  fs::path good = dir.path() / "good.mo";
  Compile(good, {{nullptr, "No such command!", "from file"}});
  std::ofstream(dir.path() / "text.mo") << "msgid \"x\"\n";
  MessageCatalog catalog;
  EXPECT_FALSE(ApplyCatalog(catalog, (dir.path() / "missing.mo").string()));
  EXPECT_FALSE(ApplyCatalog(catalog, dir.path().string()));
  EXPECT_FALSE(ApplyCatalog(catalog, (dir.path() / "text.mo").string()));
  EXPECT_EQ(Changed(catalog), "");
  EXPECT_TRUE(ApplyCatalog(catalog, good.string()));
  EXPECT_EQ(Changed(catalog), "quorvant.err00=from file\n");
}

TEST(LoadTranslation, SearchesTheThreeFoldersInOrder) {
  EXPECT_EQ(CatalogPaths("/opt/qv/", "hu", "quorvant", ".mo"),
            (std::vector<std::string>{"/opt/qv/message/hu/quorvant.mo",
                                      "/usr/share/locale/hu/LC_MESSAGES/quorvant.mo",
                                      "/usr/local/share/locale/hu/LC_MESSAGES/quorvant.mo"}));
  // The code comes from LANG; it never leads out of the catalog folders.
  for (const char* code : {"..", ".", "./", "/x", ""})
    EXPECT_TRUE(CatalogPaths("/opt/qv/", code, "quorvant", ".mo").empty()) << code;
  EXPECT_EQ(CatalogPaths("", "c.", "quorvant", ".mo")[0], "message/c./quorvant.mo");
}

TEST(LoadTranslation, AppliesTheProgramFolderCatalog) {
  TempDir dir;
  std::string program = dir.Folder();
  // Two-letter codes starting with q are not assigned to any language, so no
  // system catalog interferes.
  MessageCatalog catalog;
  EXPECT_FALSE(LoadTranslation(catalog, program, "qy", "quorvant", ".mo"));
  Compile(dir.path() / "message/qy/quorvant.mo", {{nullptr, "No such command!", "qy text"}});
  EXPECT_TRUE(LoadTranslation(catalog, program, "qy", "quorvant", ".mo"));
  EXPECT_EQ(Changed(catalog), "quorvant.err00=qy text\n");
  // A file that exists but is no catalog counts as found and changes nothing.
  fs::create_directories(dir.path() / "message/qw");
  std::ofstream(dir.path() / "message/qw/quorvant.mo") << "garbage";
  MessageCatalog other;
  EXPECT_TRUE(LoadTranslation(other, program, "qw", "quorvant", ".mo"));
  EXPECT_EQ(Changed(other), "");
}

}  // namespace
}  // namespace quorvant
