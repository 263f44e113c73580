#include "export/xml_text.h"

namespace rrdexport {

namespace {

// Nonzero for the bytes that do not pass as they are: the index of the
// replacement in kEntities, or kDrop.
constexpr unsigned char kDrop = 6;

struct SpecialTable {
  unsigned char entry[256] = {};
  constexpr SpecialTable() {
    entry[static_cast<unsigned char>('&')] = 1;
    entry[static_cast<unsigned char>('<')] = 2;
    entry[static_cast<unsigned char>('>')] = 3;
    entry[static_cast<unsigned char>('\'')] = 4;
    entry[static_cast<unsigned char>('"')] = 5;
    entry[0] = kDrop;
  }
};

constexpr SpecialTable kSpecial;
constexpr std::string_view kEntities[] = {"", "&amp;", "&lt;", "&gt;", "&apos;", "&quot;", ""};

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

void AppendColumnName(std::string& out, std::string_view fieldName) {
  const std::string_view name = TrimBlanks(fieldName);
  const std::size_t start = out.size();
  out.append(name);
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

void AppendXmlEscaped(std::string& out, std::string_view value) {
  // "&" is replaced first, and no entity holds another special byte, so one
  // pass gives what the replacements one after another would.
  const std::string_view text = TrimBlanks(value);
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    const unsigned char kind = kSpecial.entry[static_cast<unsigned char>(*p)];
    if (kind == 0) continue;
    out.append(run, p);
    out.append(kEntities[kind]);
    run = p + 1;
  }
  out.append(run, end);
}

}  // namespace rrdexport
