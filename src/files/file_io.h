// Whole-file reads and writes for the file commands: bounded reads that keep
// what arrived before an error or the end, and writes that report any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

// Text files end their lines with CR LF.
constexpr std::string_view kFileLineEnd = "\r\n";

// Up to `limit` bytes from the start of the file. A read error after some
// bytes gives those bytes with `complete` false; nothing when the file cannot
// be opened.
struct FilePrefix {
  std::string bytes;
  bool complete = true;  // false when reading stopped on an error
};
std::optional<FilePrefix> ReadFilePrefix(const std::string& path, size_t limit);

// Creates or truncates the file and writes `bytes`; false when creating,
// writing or closing fails.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
// Appends the bytes in one write, creating the file when missing.
bool AppendToFile(const std::string& path, std::string_view bytes);

// True only when nothing at all exists under the name (not even a folder).
bool PathMissing(const std::string& path);

// Folder + base of a file set (settings, register images): the typed folder
// or the project folder, and the name with every occurrence of its extension
// removed.
std::string FolderAndBase(Context& ctx, std::string_view fileName);

// Little-endian numbers in byte buffers.
void PutLe16(unsigned char* out, uint16_t value);
void PutLe32(unsigned char* out, uint32_t value);
uint16_t GetLe16(const unsigned char* in);
uint32_t GetLe32(const unsigned char* in);

}  // namespace quorvant
