// Register image files: savereg writes the whole register buffer to
// <base>.bdt and <base>.wdt, loadreg reads them back.
//
//   .bdt, 19998 bytes: dinp 1..9999, then coil 1..9999, one byte each
//   .wdt, 39996 bytes: ireg 1..9999, then hreg 1..9999, u16 little-endian each
//
// No header and no address field: a value's position gives its type and
// address. Bit bytes are kept as stored (any non-zero byte reads as true).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "files/file_cmds.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/register_buffer.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kRegisterCount = kLastAddress;  // addresses 1..9999
constexpr size_t kBitImageBytes = 2 * kRegisterCount;
constexpr size_t kWordImageBytes = 4 * kRegisterCount;

std::string EncodeBits(const RegisterBuffer& r) {
  std::string bytes;
  bytes.reserve(kBitImageBytes);
  for (const auto* bits : {&r.dinp, &r.coil})
    bytes.append(reinterpret_cast<const char*>(bits->data() + kFirstAddress), kRegisterCount);
  return bytes;
}

// The words in little-endian order: on a little-endian host their memory as
// it is, copied whole rather than word by word (an image is 20000 words).
void PutWords(unsigned char* out, const uint16_t* words, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, words, 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) PutLe16(out + 2 * i, words[i]);
  }
}

void GetWords(uint16_t* words, const unsigned char* in, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(words, in, 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) words[i] = GetLe16(in + 2 * i);
  }
}

std::string EncodeWords(const RegisterBuffer& r) {
  std::string bytes(kWordImageBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (const auto* words : {&r.ireg, &r.hreg}) {
    PutWords(out, words->data() + kFirstAddress, kRegisterCount);
    out += 2 * kRegisterCount;
  }
  return bytes;
}

// Stores the values among `bytes` in address order, the first type first; a
// value cut by the end of the bytes is left out.
void DecodeBits(RegisterBuffer& r, const std::string& bytes) {
  std::string_view rest = bytes;
  for (auto* bits : {&r.dinp, &r.coil}) {
    const size_t n = std::min(rest.size(), kRegisterCount);
    std::memcpy(bits->data() + kFirstAddress, rest.data(), n);
    rest.remove_prefix(n);
  }
}

void DecodeWords(RegisterBuffer& r, const std::string& bytes) {
  std::string_view rest = bytes;
  for (auto* words : {&r.ireg, &r.hreg}) {
    const size_t n = std::min(rest.size() / 2, kRegisterCount);
    GetWords(words->data() + kFirstAddress, reinterpret_cast<const unsigned char*>(rest.data()), n);
    rest.remove_prefix(2 * n);
  }
}

struct ImageFile {
  const char* extension;
  size_t size;
  std::string (*encode)(const RegisterBuffer&);
  void (*decode)(RegisterBuffer&, const std::string&);
};

constexpr ImageFile kImageFiles[] = {
    {".bdt", kBitImageBytes, EncodeBits, DecodeBits},
    {".wdt", kWordImageBytes, EncodeWords, DecodeWords},
};

// The two files of the image at `base`.
std::vector<std::string> ImageSet(const std::string& base) {
  std::vector<std::string> set;
  for (const ImageFile& file : kImageFiles) set.push_back(base + file.extension);
  return set;
}

}  // namespace

CommandResult CmdSavereg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  const std::vector<std::string> set =
      ImageSet(FolderAndBase(ctx, ctx.values.ResolveValue(args.p[1])));
  // An earlier save cut short is settled first, so the question sees the
  // files as they are. One question covers both files. It is asked when
  // either exists, so that a lone .wdt file is not replaced unasked.
  RecoverFileSet(set);
  if (std::any_of(set.begin(), set.end(), FileExists) && !AskOverwrite(ctx)) return kSuccess;
  // Both files are replaced together: never a new .bdt beside an old .wdt.
  std::vector<FileContent> image;
  for (size_t i = 0; i < set.size(); ++i)
    image.push_back({set[i], kImageFiles[i].encode(ctx.registers)});
  WriteOutcome out = WriteFileSet(image);
  if (!out.ok()) return FailWrite(ctx, kErr12, image[out.failed].path + "!", out, true);
  for (const FileContent& file : image) Say(ctx, kMsg20, file.path + ".");
  return kSuccess;
}

CommandResult CmdLoadreg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  // Only a variable is resolved here, not a constant.
  std::string fileName = ctx.values.GetVariableValue(args.p[1]);
  if (fileName.empty()) fileName = args.p[1];
  const std::vector<std::string> image = ImageSet(FolderAndBase(ctx, fileName));
  RecoverFileSet(image);
  for (size_t i = 0; i < image.size(); ++i) {
    const ImageFile& file = kImageFiles[i];
    std::optional<FilePrefix> read = ReadFilePrefix(image[i], file.size);
    if (read) file.decode(ctx.registers, read->bytes);
    if (!read || read->bytes.size() < file.size) return Fail(ctx, kErr13, image[i] + "!");
    Say(ctx, kMsg21, image[i] + ".");
  }
  return kSuccess;
}

}  // namespace quorvant
