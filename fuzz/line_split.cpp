// Splitting a text into lines over arbitrary bytes: the lines are the text
// up to its first NUL cut at CR LF, lone CR and lone LF, with no line for a
// break at the very end and none for empty text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/statement_text.h"
#include "fuzz/check.h"

namespace {

// The same rule, written another way: breaks made one kind, then cut.
std::vector<std::string> Expected(std::string_view in) {
  const std::string_view text = in.substr(0, in.find('\0'));
  if (text.empty()) return {};
  std::string norm;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  if (norm.back() == '\n') norm.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = norm.find('\n', start);
    lines.push_back(norm.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = dbaccess::SplitLines(in);
  for (const std::string& line : lines)
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  FUZZ_CHECK(lines == Expected(in));
  return 0;
}
