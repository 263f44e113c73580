// Attribute escaping and column names over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/xml_text.h"
#include "fuzz/check.h"

namespace {

void CheckEscaped(std::string_view in, rrdexport::XmlRules rules) {
  const bool strict = rules == rrdexport::XmlRules::Strict;
  std::string out;
  const bool written = rrdexport::AppendXmlEscaped(out, in, rules);
  std::string expect;
  std::size_t refused = std::string::npos;  // the first refused byte of the trimmed input
  for (char c : rrdexport::TrimBlanks(in)) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool refuse = strict && ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x98);
    if (refuse && refused == std::string::npos) refused = expect.size();
    if (strict || c != '\0') expect += c;
  }
  const bool refuse = refused != std::string::npos;
  FUZZ_CHECK(written == !refuse);
  FUZZ_CHECK(rrdexport::FindRefused(rrdexport::TrimBlanks(in), rules) == refused);
  if (refuse) return;
  std::string plain;  // the output read back
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'' && c != '\0');
    // Under Strict a reader would turn a raw line break or tab into a blank.
    FUZZ_CHECK(!strict || static_cast<unsigned char>(c) >= 0x20);
    if (c != '&') {
      plain += c;
      continue;
    }
    const std::string_view rest = std::string_view(out).substr(i);
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},   {"&apos;", '\''},
        {"&quot;", '"'}, {"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}};
    bool known = false;
    for (const auto& [entity, ch] : kEntities) {
      if (rest.substr(0, entity.size()) == entity) {
        FUZZ_CHECK(strict || entity[1] != '#');
        plain += ch;
        i += entity.size() - 1;
        known = true;
        break;
      }
    }
    FUZZ_CHECK(known);
  }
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
  // A name taken as an XML name holds none of the bytes that would break
  // the markup around it, and does not begin with a digit, "-" or ".".
  const std::string name = out.substr(1);
  if (rrdexport::XmlNameFault(name).empty()) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of(std::string(" <>&'\":=\0\x98", 10)) == std::string::npos);
    for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) > 32);
    FUZZ_CHECK(!(name[0] >= '0' && name[0] <= '9') && name[0] != '-' && name[0] != '.');
  } else {
    FUZZ_CHECK(!rrdexport::ColumnNameRefusal(1, name).empty());
  }
  // Judged on another set's characters: a name taken breaks no markup and
  // holds no byte the set leaves undefined.
  for (const char* setName : {"WINDOWS-1252", "KOI8-R", "ISO-8859-7", "WINDOWS-1255"}) {
    const rrdexport::ByteSet* set = rrdexport::ByteSetNamed(setName);
    FUZZ_CHECK(set != nullptr);
    if (!rrdexport::XmlNameFault(name, rrdexport::XmlRules::StrictBytes, set).empty()) continue;
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of(std::string(" <>&'\":=\0", 9)) == std::string::npos);
    for (char c : name) {
      const auto b = static_cast<unsigned char>(c);
      FUZZ_CHECK(b > 32 && (b < 0x80 || set->upper[b - 0x80] != 0));
    }
  }
}

// UTF-8 rules: written exactly when nothing is refused, and then every
// sequence in the output is a whole character XML holds; a refused value
// names its first refused byte where FindRefused finds it.
void CheckUtf8(std::string_view in) {
  const rrdexport::XmlRules rules = rrdexport::XmlRules::StrictUtf8;
  std::string out;
  const bool written = rrdexport::AppendXmlEscaped(out, in, rules);
  const std::string_view trimmed = rrdexport::TrimBlanks(in);
  const std::size_t at = rrdexport::FindRefused(trimmed, rules);
  FUZZ_CHECK(written == (at == std::string_view::npos));
  if (!written) {
    FUZZ_CHECK(at < trimmed.size());
    const std::string message = rrdexport::ValueRefusal(1, "X", trimmed.substr(at), rules);
    FUZZ_CHECK(message.rfind("Row 1, column \"X\" holds ", 0) == 0);
    return;
  }
  for (std::size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '"' && c != '\'');
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    FUZZ_CHECK(c >= 0xC2 && c <= 0xF4 && i + n <= out.size());
    for (std::size_t k = 1; k < n; ++k) FUZZ_CHECK((static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80);
    i += n;
  }
  // The same text in pieces is judged the same.
  std::size_t start = 0;
  while (start < trimmed.size()) {
    const std::size_t end = start + rrdexport::PieceEnd(trimmed.substr(start), 5, rules);
    FUZZ_CHECK(end > start && end - start <= 5);
    start = end;
  }
  // A name taken under these rules is valid UTF-8 and breaks no markup.
  const std::string name(trimmed);
  if (rrdexport::XmlNameFault(name, rules).empty())
    FUZZ_CHECK(name.find_first_of(std::string(" <>&'\":=\0", 9)) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckEscaped(in, rrdexport::XmlRules::Strict);
  CheckEscaped(in, rrdexport::XmlRules::Plain);
  CheckUtf8(in);
  CheckColumnName(in);
  return 0;
}
