// The settings file parser over arbitrary text: it either gives settings a
// library can use or one message naming the file and the line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/dpb.h"
#include "export/settings.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "fuzz.conf";
  const rrdexport::Settings s = rrdexport::ParseSettings(text, path);
  FUZZ_CHECK(s.path == path);
  if (!s.error.empty()) {
    const std::string prefix = "Settings file \"fuzz.conf\", line ";
    FUZZ_CHECK(s.error.compare(0, prefix.size(), prefix) == 0);
    return 0;
  }
  FUZZ_CHECK(!s.codePage.empty());
  FUZZ_CHECK(!s.clientLibrary.empty());
  // Each default parameter line is one line of the file, as written, and
  // one the parameter block sends or skips.
  for (const std::string& line : s.defaultConnectionParams) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(text.find(line) != std::string_view::npos);
    std::string written;
    const auto rule = dbaccess::detail::RuleOfName(line, written);
    FUZZ_CHECK(rule == dbaccess::detail::NameRule::kSent ||
               rule == dbaccess::detail::NameRule::kSkipped);
  }
  // A separator beyond ASCII waits only in a UTF-8 file.
  FUZZ_CHECK(s.utf8 || s.utf8Separators.empty());
  // The same text parses the same way again.
  const rrdexport::Settings again = rrdexport::ParseSettings(text, path);
  FUZZ_CHECK(again.defaultConnectionParams == s.defaultConnectionParams);
  FUZZ_CHECK(again.codePage == s.codePage && again.clientLibrary == s.clientLibrary);
  FUZZ_CHECK(again.legacyClientInterface == s.legacyClientInterface);
  FUZZ_CHECK(again.strictXml == s.strictXml);
  // StrictXml is yes unless a line turns it off.
  FUZZ_CHECK(s.strictXml || text.find('=') != std::string_view::npos);
  return 0;
}
