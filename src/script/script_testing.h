// Test helpers of the script commands: the fixture as a test fixture, one
// whose program directory is a fresh temporary folder, whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The program state of Fixture as a test fixture.
struct ScriptTest : ::testing::Test, Fixture {
  using Fixture::Run;
};

// A fixture with its own program directory; the project folder is "default".
struct FolderFixture : ScriptTest {
  FolderFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvscript.XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ctx.programDirectory = dir.string() + "/";
  }
  ~FolderFixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path Project() const { return dir / "default"; }

  std::filesystem::path dir;
};

}  // namespace quorvant::testing
