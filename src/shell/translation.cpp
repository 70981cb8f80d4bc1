// Reading GNU gettext MO files and applying them to the message catalog.
//
// MO layout, all numbers 32-bit in the byte order that the magic number shows:
//    0  magic 0x950412DE        4  revision (major in the high 16 bits: 0 or 1)
//    8  N, number of strings    12  offset of the table of originals
//   16  offset of the table of translations
//   20  hash table size         24  hash table offset (not used here)
// Each table holds N pairs (length, offset): a string is `length` bytes at
// `offset`, followed by a NUL that is not counted. An original with a context
// is stored as context, byte 04, msgid. A plural entry holds its forms one
// after the other, separated by NUL; only the first one counts here.
#include "shell/translation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace quorvant {

namespace {

constexpr uint32_t kMoMagic = 0x950412DE;
constexpr uint64_t kMoHeaderSize = 28;

// One text the catalog looks up: an entry's key, byte 04 and its English
// text, or the English text alone.
struct LookupKey {
  std::string text;
  MessageId id;
  bool withContext;
};

struct ByText {
  bool operator()(const LookupKey& a, std::string_view b) const { return a.text < b; }
  bool operator()(std::string_view a, const LookupKey& b) const { return a < b.text; }
  bool operator()(const LookupKey& a, const LookupKey& b) const { return a.text < b.text; }
};

// Every lookup text of the catalog, sorted, so that each original of a file
// is matched by one binary search.
const std::vector<LookupKey>& LookupIndex() {
  static const std::vector<LookupKey> index = [] {
    std::vector<LookupKey> keys;
    keys.reserve(2 * kMessageCount);
    for (int i = 0; i < kMessageCount; ++i) {
      auto id = static_cast<MessageId>(i);
      std::string english = MessageCatalog::Default(id);
      keys.push_back({std::string(MessageCatalog::Key(id)) + '\x04' + english, id, true});
      // The empty msgid is the file's header, never a message.
      if (!english.empty()) keys.push_back({english, id, false});
    }
    std::sort(keys.begin(), keys.end(), ByText{});
    return keys;
  }();
  return index;
}

// Bounds-checked reading of an MO image.
class MoImage {
 public:
  MoImage(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  // The word at `at`; the caller has checked that it lies inside.
  uint32_t Word(uint64_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    if (bigEndian_)
      return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }

  // The string that table entry `at` describes, up to its first NUL; false
  // when it reaches outside the image.
  bool String(uint64_t at, std::string_view& out) const {
    uint64_t length = Word(at);
    uint64_t offset = Word(at + 4);
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    out = bytes_.substr(offset, length);
    out = out.substr(0, out.find('\0'));
    return true;
  }

 private:
  std::string_view bytes_;
  bool bigEndian_;
};

// True when the path names a file that exists and is not a folder or device.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool ApplyCatalogBytes(MessageCatalog& catalog, std::string_view bytes) {
  const uint64_t size = bytes.size();
  if (size < kMoHeaderSize) return false;
  MoImage le(bytes, false), be(bytes, true);
  const MoImage* image = nullptr;
  if (le.Word(0) == kMoMagic) image = &le;
  if (be.Word(0) == kMoMagic) image = &be;
  if (image == nullptr) return false;
  if (image->Word(4) >> 16 > 1) return false;  // a major revision this reader does not know

  const uint64_t count = image->Word(8);
  const uint64_t originals = image->Word(12);
  const uint64_t translations = image->Word(16);
  for (uint64_t table : {originals, translations})
    if (table > size || count * 8 > size - table) return false;

  // Found translations point into `bytes`; nothing is applied until every
  // entry of the file has been checked.
  std::array<std::string_view, kMessageCount> withContext{}, plain{};
  const std::vector<LookupKey>& index = LookupIndex();
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!image->String(originals + 8 * i, original) ||
        !image->String(translations + 8 * i, translation))
      return false;
    if (translation.empty()) continue;
    auto [from, to] = std::equal_range(index.begin(), index.end(), original, ByText{});
    for (auto key = from; key != to; ++key) {
      std::string_view& slot = key->withContext ? withContext[key->id] : plain[key->id];
      if (slot.empty()) slot = translation;
    }
  }

  for (int i = 0; i < kMessageCount; ++i) {
    std::string_view text = !withContext[i].empty() ? withContext[i] : plain[i];
    if (!text.empty()) catalog.SetText(static_cast<MessageId>(i), std::string(text));
  }
  return true;
}

bool ApplyCatalog(MessageCatalog& catalog, const std::string& path) {
  // O_NONBLOCK keeps a FIFO from stalling the start; it does nothing to a
  // regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string bytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);  // a file that shrank meanwhile is read as it is now
  }
  ::close(fd);
  return ok && ApplyCatalogBytes(catalog, bytes);
}

std::vector<std::string> CatalogPaths(const std::string& programDirectory,
                                      const std::string& language, std::string_view baseName,
                                      std::string_view extension) {
  // The code comes from LANG and becomes a folder name: it must not name the
  // folder above or reach into another one.
  bool onlyDots = language.find_first_not_of('.') == std::string::npos;
  if (onlyDots || language.find('/') != std::string::npos) return {};
  std::string file = std::string(baseName) + std::string(extension);
  return {programDirectory + "message/" + language + "/" + file,
          "/usr/share/locale/" + language + "/LC_MESSAGES/" + file,
          "/usr/local/share/locale/" + language + "/LC_MESSAGES/" + file};
}

bool LoadTranslation(MessageCatalog& catalog, const std::string& programDirectory,
                     const std::string& language, std::string_view baseName,
                     std::string_view extension) {
  bool found = false;
  for (const std::string& path : CatalogPaths(programDirectory, language, baseName, extension)) {
    if (!IsRegularFile(path)) continue;
    found = true;
    ApplyCatalog(catalog, path);  // an unreadable catalog is skipped silently
  }
  return found;
}

}  // namespace quorvant
