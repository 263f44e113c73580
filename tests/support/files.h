// Files around the tests: scratch directories, whole files written and read,
// and lines joined as a parameter or a settings file carries them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/fbtest.h"

namespace rrdtest {

namespace fs = std::filesystem;

// A fresh directory in the scratch directory, removed with everything in it
// when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag) {
    const fs::path base = fs::path(fbtest::ScratchDir());
    for (int i = 0;; ++i) {
      path_ = base / (std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                      std::to_string(Counter()++));
      std::error_code ec;
      if (fs::create_directories(path_, ec)) break;
      if (i > 100) throw std::runtime_error("cannot make a directory in " + base.string());
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

inline void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Nothing when the file cannot be opened.
inline std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The file's bytes, or `absent` when it cannot be opened.
inline std::string FileText(const std::string& path, const std::string& absent = "") {
  return ReadText(path).value_or(absent);
}

// Lines each ended by `end`, as the fourth parameter carries them.
inline std::string JoinLines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text.append(l).append(end);
  return text;
}

}  // namespace rrdtest
