// Shared by the unit tests of the file commands: a fresh program state whose
// program directory is a temporary folder, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/fixture.h"

namespace quorvant::testing {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvfiles.XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
    f.ctx.programDirectory = folder_ + "/";
  }
  ~FilesTest() override { std::filesystem::remove_all(folder_); }

  // A file of the default project folder (created by the first file command).
  std::string Project(const std::string& name) const { return folder_ + "/default/" + name; }
  void MakeProjectFolder() const { std::filesystem::create_directories(folder_ + "/default"); }
  const std::string& Folder() const { return folder_; }

  // Dispatches a line with `keys` waiting as input; returns the output.
  std::string Run(const std::string& line, const std::string& keys = {}) {
    f.console.Feed(keys);
    return f.Run(line);
  }
  CommandResult Result() const { return f.ctx.lastResult; }

  Fixture f;

 private:
  std::string folder_;
};

}  // namespace quorvant::testing
