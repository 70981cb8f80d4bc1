// Register export and import: expreg writes a range of one register type to
// a csv, ini or xml file; impreg reads register values back from ini or xml.
//
//   csv  "coil,12,-1" per register, CR LF line ends, no header
//   ini  [coil] with addr_12=1 per register
//   xml  <xml><dinp/><coil><reg addr="12">-1</reg></coil><ireg/><hreg/></xml>
//
// Bits are "-1"/"0" in csv and xml and "1"/"0" in ini; words are unsigned
// decimal. Import files are untrusted: they are read with a size cap, the ini
// reader's exceptions are caught, and the xml parser loads nothing from
// outside the file and substitutes no entities.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>

#include "files/file_cmds.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/register_buffer.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

enum class Format { kCsv, kIni, kXml, kNone };

Format FormatOf(const SplitName& split) {
  std::string ext = ToLowerAscii(split.extension);
  if (ext == ".csv") return Format::kCsv;
  if (ext == ".ini") return Format::kIni;
  if (ext == ".xml") return Format::kXml;
  return Format::kNone;
}

// An import file larger than this is refused: the largest file an export can
// produce (all four types in one document) is well below 2 MiB.
constexpr size_t kMaxImportBytes = 4u << 20;

unsigned Read(const RegisterBuffer& r, int type, int address) {
  switch (type) {
    case kDinp: return r.dinp[address] != 0;
    case kCoil: return r.coil[address] != 0;
    case kIreg: return r.ireg[address];
    default: return r.hreg[address];
  }
}

void Store(RegisterBuffer& r, int type, int address, unsigned value) {
  switch (type) {
    case kDinp: r.dinp[address] = value != 0; break;
    case kCoil: r.coil[address] = value != 0; break;
    case kIreg: r.ireg[address] = static_cast<uint16_t>(value); break;
    default: r.hreg[address] = static_cast<uint16_t>(value); break;
  }
}

bool IsBitType(int type) { return type == kDinp || type == kCoil; }

std::string ValueText(const RegisterBuffer& r, int type, int address, const char* trueText) {
  unsigned v = Read(r, type, address);
  if (IsBitType(type)) return v ? trueText : "0";
  return std::to_string(v);
}

// The stored value of an imported text: a bit is true for a non-zero number
// or "true" in any case; a word is the integer modulo 65536.
unsigned ConvertValue(int type, const std::string& text) {
  int32_t n = ReadInteger(text, 0);
  if (!IsBitType(type)) return static_cast<uint16_t>(n);
  if (n == ReadInteger(text, 1)) return n != 0;
  return ToLowerAscii(text) == "true";
}

int TypeIndex(std::string_view word) {
  for (int t = kDinp; t <= kHreg; ++t)
    if (word == kRegisterTypeWords[t]) return t;
  return -1;
}

std::string TrimBlanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

struct Range {
  int type;
  int first;
  int last;
};

// libxml2 calls this for every external entity, DTD or XInclude it would
// load; nothing outside the document is ever read.
xmlParserInput* RefuseExternalEntity(const char*, const char*, xmlParserCtxt*) { return nullptr; }
void IgnoreGenericError(void*, const char*, ...) {}
void IgnoreStructuredError(void*, xmlError*) {}

// While alive: external entities refused and libxml2 silent (it would write
// its messages to stderr, past the console). The previous handlers come back
// afterwards.
class XmlSandbox {
 public:
  XmlSandbox()
      : loader_(xmlGetExternalEntityLoader()),
        generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext) {
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  }
  ~XmlSandbox() {
    xmlSetExternalEntityLoader(loader_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
  }
  XmlSandbox(const XmlSandbox&) = delete;
  XmlSandbox& operator=(const XmlSandbox&) = delete;

 private:
  xmlExternalEntityLoader loader_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
};

// ---- export ---------------------------------------------------------------

std::string CsvDocument(const RegisterBuffer& r, const Range& range) {
  std::string out;
  out.reserve(static_cast<size_t>(range.last - range.first + 1) * 18);
  const std::string prefix = std::string(kRegisterTypeWords[range.type]) + ",";
  for (int a = range.first; a <= range.last; ++a) {
    out += prefix;
    out += std::to_string(a);
    out += ',';
    out += ValueText(r, range.type, a, "-1");
    out += "\r\n";
  }
  return out;
}

std::string IniDocument(const RegisterBuffer& r, const Range& range) {
  using boost::property_tree::ptree;
  ptree doc;
  ptree& section = doc.push_back({kRegisterTypeWords[range.type], ptree()})->second;
  for (int a = range.first; a <= range.last; ++a)
    section.push_back({"addr_" + std::to_string(a), ptree(ValueText(r, range.type, a, "1"))});
  std::ostringstream out;
  boost::property_tree::write_ini(out, doc);
  return out.str();
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

int AppendToString(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
  return length;
}

std::optional<std::string> XmlDocument(const RegisterBuffer& r, const Range& range) {
  XmlSandbox sandbox;
  DocPtr doc(xmlNewDoc(Name("1.0")));
  if (!doc) return std::nullopt;
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, Name("xml"), nullptr);
  if (!root) return std::nullopt;
  xmlDocSetRootElement(doc.get(), root);
  for (int t = kDinp; t <= kHreg; ++t) {
    xmlNode* typeNode = xmlNewChild(root, nullptr, Name(kRegisterTypeWords[t]), nullptr);
    if (!typeNode) return std::nullopt;
    if (t != range.type) continue;
    for (int a = range.first; a <= range.last; ++a) {
      std::string value = ValueText(r, t, a, "-1");
      xmlNode* reg = xmlNewTextChild(typeNode, nullptr, Name("reg"), Name(value.c_str()));
      if (!reg || !xmlNewProp(reg, Name("addr"), Name(std::to_string(a).c_str())))
        return std::nullopt;
    }
  }
  // Saved through a callback into one string: the library's own growing
  // memory buffer costs more than building the tree.
  std::string out;
  out.reserve(static_cast<size_t>(range.last - range.first + 1) * 32 + 128);
  xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(AppendToString, nullptr, &out, nullptr);
  if (!buffer || xmlSaveFormatFileTo(buffer, doc.get(), "UTF-8", 1) < 0) return std::nullopt;
  return out;
}

// ---- import ---------------------------------------------------------------

// The address of a key "addr_" + address in decimal (1..9999, no leading
// zero), or 0 for any other key.
int AddressOfKey(std::string_view key) {
  constexpr std::string_view kPrefix = "addr_";
  if (key.size() <= kPrefix.size() || key.size() > kPrefix.size() + 4) return 0;
  if (key.substr(0, kPrefix.size()) != kPrefix || key[kPrefix.size()] == '0') return 0;
  int address = 0;
  for (char c : key.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return 0;
    address = address * 10 + (c - '0');
  }
  return address;
}

bool ImportIni(RegisterBuffer& r, const std::string& bytes) {
  // A byte-order mark would silently become part of the first key or section.
  for (std::string_view bom : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
    if (bytes.compare(0, bom.size(), bom) == 0) return false;
  boost::property_tree::ptree doc;
  std::istringstream in(bytes);
  boost::property_tree::read_ini(in, doc);  // throws on a malformed file
  for (int t = kDinp; t <= kHreg; ++t) {
    auto section = doc.find(kRegisterTypeWords[t]);
    if (section == doc.not_found()) continue;
    // One pass over the keys instead of a lookup per address: each address
    // has exactly one key, and the reader has refused duplicates.
    for (const auto& [key, value] : section->second) {
      int address = AddressOfKey(key);
      if (address) Store(r, t, address, ConvertValue(t, value.data()));
    }
  }
  return true;
}

// The parser loads nothing from outside the document: no network, no DTD, no
// XInclude, and entity references stay references (no XML_PARSE_NOENT, and
// no XML_PARSE_HUGE, so libxml2's own limits on entity amplification, depth
// and node sizes hold). What could still try to load is refused by the
// sandbox's entity loader.
// COMPACT keeps short texts inside their nodes; the tree is only read.
constexpr int kXmlReadOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// The text of the direct text and CDATA children only. Entity references
// are never followed: expanding them here would undo the parser's limits.
std::string DirectText(const xmlNode* children) {
  std::string text;
  for (const xmlNode* n = children; n; n = n->next)
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
  return TrimBlanks(text);
}

// Stores each well-formed reg element of the type elements below the root;
// false at the first reg without an attribute or without content.
bool ImportXmlTree(RegisterBuffer& r, const xmlDoc* doc) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (!root) return false;
  for (const xmlNode* typeNode = root->children; typeNode; typeNode = typeNode->next) {
    if (typeNode->type != XML_ELEMENT_NODE) continue;
    int type = TypeIndex(ToLowerAscii(reinterpret_cast<const char*>(typeNode->name)));
    if (type < 0) continue;
    for (const xmlNode* reg = typeNode->children; reg; reg = reg->next) {
      if (reg->type != XML_ELEMENT_NODE || !xmlStrEqual(reg->name, Name("reg"))) continue;
      if (!reg->properties) return false;
      std::string content = DirectText(reg->children);
      if (content.empty()) return false;
      int32_t address = ReadInteger(DirectText(reg->properties->children), 0);
      if (!RegisterBuffer::ValidAddress(address)) continue;
      Store(r, type, address, ConvertValue(type, content));
    }
  }
  return true;
}

bool ImportXml(RegisterBuffer& r, const std::string& bytes) {
  XmlSandbox sandbox;
  DocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                           kXmlReadOptions));
  return doc && ImportXmlTree(r, doc.get());
}

bool Import(Context& ctx, Format format, const std::string& name) {
  // A missing ini file holds no keys: nothing changes.
  if (format == Format::kIni && PathMissing(name)) return true;
  std::optional<FilePrefix> read = ReadFilePrefix(name, kMaxImportBytes + 1);
  if (!read || !read->complete || read->bytes.size() > kMaxImportBytes) return false;
  if (format == Format::kIni) return ImportIni(ctx.registers, read->bytes);
  return ImportXml(ctx.registers, read->bytes);
}

// The file holds only this export: an ini file's older sections go too.
WriteOutcome Export(Context& ctx, Format format, const std::string& name, const Range& range) {
  if (format == Format::kCsv) return WriteWholeFile(name, CsvDocument(ctx.registers, range));
  if (format == Format::kIni) return WriteWholeFile(name, IniDocument(ctx.registers, range));
  std::optional<std::string> doc = XmlDocument(ctx.registers, range);
  if (!doc) return WriteOutcome{EINVAL, FileExists(name)};
  return WriteWholeFile(name, *doc);
}

std::string FileNameOf(Context& ctx, const std::string& param, SplitName& split) {
  std::string name = FilePathFor(ctx, param);
  split = SplitFileName(name);
  return name;
}

}  // namespace

CommandResult CmdExpreg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty() || args.p[2].empty() || args.p[3].empty()) return Fail(ctx, kErr05);
  SplitName split;
  std::string name = FileNameOf(ctx, args.p[1], split);
  if (FileExists(name) && !AskOverwrite(ctx)) return kSuccess;
  Format format = FormatOf(split);
  if (format == Format::kNone) return Fail(ctx, kMsg22, WordList({"csv", "ini", "xml"}));
  auto type = WordOrReport(ctx, 2, args.p[2], {"dinp", "coil", "ireg", "hreg"});
  if (!type) return kFailure;
  auto first = IntegerOrReport(ctx, 3, args.p[3], kFirstAddress, kLastAddress);
  if (!first) return kFailure;
  int count = 1;
  if (!args.p[4].empty()) {
    auto given = IntegerOrReport(ctx, 4, args.p[4], 1, kLastAddress);
    if (!given) return kFailure;
    count = *given;
  }
  Range range{*type, *first, std::min(*first + count - 1, kLastAddress)};
  WriteOutcome written{EINVAL, FileExists(name)};
  try {
    written = Export(ctx, format, name, range);
  } catch (...) {
  }
  if (!written.ok()) return FailWrite(ctx, kErr10, name + "!", written);
  Say(ctx, kMsg18, name + ".");
  return kSuccess;
}

CommandResult CmdImpreg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  SplitName split;
  std::string name = FileNameOf(ctx, args.p[1], split);
  Format format = FormatOf(split);
  if (format != Format::kIni && format != Format::kXml)
    return Fail(ctx, kMsg22, WordList({"ini", "xml"}));
  bool imported = false;
  try {
    imported = Import(ctx, format, name);
  } catch (...) {
    // Boost's ini reader throws on duplicate keys and sections, lines
    // without "=" and unmatched brackets.
    imported = false;
  }
  if (!imported) return Fail(ctx, kErr11, name + "!");
  Say(ctx, kMsg19, name + ".");
  return kSuccess;
}

}  // namespace quorvant
