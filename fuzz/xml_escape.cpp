// Attribute escaping and column names over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/xml_text.h"
#include "fuzz/check.h"

namespace {

void CheckEscaped(std::string_view in) {
  std::string out;
  rrdexport::AppendXmlEscaped(out, in);
  std::string plain;  // the output read back
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'' && c != '\0');
    if (c != '&') {
      plain += c;
      continue;
    }
    const std::string_view rest = std::string_view(out).substr(i);
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    bool known = false;
    for (const auto& [entity, ch] : kEntities) {
      if (rest.substr(0, entity.size()) == entity) {
        plain += ch;
        i += entity.size() - 1;
        known = true;
        break;
      }
    }
    FUZZ_CHECK(known);
  }
  std::string expect;
  for (char c : rrdexport::TrimBlanks(in))
    if (c != '\0') expect += c;
  FUZZ_CHECK(plain == expect);
  if (!out.empty()) {
    FUZZ_CHECK(static_cast<unsigned char>(out.front()) > 32);
    FUZZ_CHECK(static_cast<unsigned char>(out.back()) > 32);
  }
}

void CheckColumnName(std::string_view in) {
  std::string out = "x";
  rrdexport::AppendColumnName(out, in);
  const std::string_view trimmed = rrdexport::TrimBlanks(in);
  FUZZ_CHECK(out.size() == trimmed.size() + 1);
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    const char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_CHECK(out[i + 1] == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckEscaped(in);
  CheckColumnName(in);
  return 0;
}
