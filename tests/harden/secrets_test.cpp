// The shipped password lives only in the shipped settings file: not in the
// built library, not in any source file, and no error message repeats a
// password a call was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) { return rrdtest::FileText(path.string()); }

// The value of the password line among the shipped default parameters.
std::string ShippedPassword() {
  std::istringstream in(ReadFile(fs::path(RRD_SOURCE_DIR) / "export" / "libRediReraDivu.conf"));
  std::string line;
  bool inParams = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind('[', 0) == 0) inParams = line == "[DefaultConnectionParams]";
    if (inParams && line.rfind("password=", 0) == 0) return line.substr(9);
  }
  return {};
}

TEST(Secrets, ShippedPasswordIsNotInTheBuiltLibraries) {
  const std::string password = ShippedPassword();
  ASSERT_GE(password.size(), 4u) << "the shipped settings file must hold a password line";
  for (const char* library : {RRD_ADDIN_PATH, RRD_TEST_ADDIN_PATH}) {
    SCOPED_TRACE(library);
    const std::string bytes = ReadFile(library);
    ASSERT_GT(bytes.size(), 10000u) << "the library must be readable";
    EXPECT_EQ(bytes.find(password), std::string::npos) << "the library carries the password";
  }
}

TEST(Secrets, ShippedPasswordIsInNoSourceFile) {
  const std::string password = ShippedPassword();
  ASSERT_GE(password.size(), 4u);
  const fs::path root(RRD_SOURCE_DIR);
  // The shipped settings files, for Linux and for Windows, are where it belongs.
  const fs::path shipped[] = {root / "export" / "libRediReraDivu.conf",
                              root / "export" / "RediReraDivu.conf"};
  std::size_t scanned = 0;
  std::vector<std::string> found;
  for (const char* folder : {"v8napi", "dbaccess", "export", "tests", "tools", "fuzz", "scripts",
                             "cmake", "bench", "docs"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      bool isShipped = false;
      for (const fs::path& p : shipped) isShipped = isShipped || fs::equivalent(entry.path(), p);
      if (isShipped) continue;
      ++scanned;
      if (ReadFile(entry.path()).find(password) != std::string::npos)
        found.push_back(entry.path().lexically_relative(root).string());
    }
  }
  for (const char* file : {"CMakeLists.txt", "README.md"})
    if (fs::exists(root / file) && ReadFile(root / file).find(password) != std::string::npos)
      found.push_back(file);
  EXPECT_GT(scanned, 50u) << "the source tree must have been walked";
  EXPECT_TRUE(found.empty()) << "the password is written in: " << ::testing::PrintToString(found);
}

}  // namespace
