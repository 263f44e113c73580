#include "export/xml_text.h"

#include <cstring>

namespace rrdexport {

namespace {

// Nonzero for the bytes that do not pass as they are: the index of the
// replacement in kEntities (a zero byte is dropped: an empty replacement).
struct SpecialTable {
  unsigned char entry[256] = {};
  constexpr SpecialTable() {
    entry[static_cast<unsigned char>('&')] = 1;
    entry[static_cast<unsigned char>('<')] = 2;
    entry[static_cast<unsigned char>('>')] = 3;
    entry[static_cast<unsigned char>('\'')] = 4;
    entry[static_cast<unsigned char>('"')] = 5;
    entry[0] = 6;
  }
};

constexpr SpecialTable kSpecial;

// Each replacement padded to kMaxEscapedPerByte bytes, so that it is copied
// as one fixed-size block and then only its length counts.
struct Entity {
  char text[kMaxEscapedPerByte];
  unsigned char length;
};
constexpr Entity kEntities[] = {
    {{}, 0},
    {{'&', 'a', 'm', 'p', ';', 0}, 5},
    {{'&', 'l', 't', ';', 0, 0}, 4},
    {{'&', 'g', 't', ';', 0, 0}, 4},
    {{'&', 'a', 'p', 'o', 's', ';'}, 6},
    {{'&', 'q', 'u', 'o', 't', ';'}, 6},
    {{}, 0},
};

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

char* WriteXmlEscaped(char* out, std::string_view text) {
  // "&" is replaced first, and no entity holds another special byte, so one
  // pass gives what the replacements one after another would.
  for (const char c : text) {
    const unsigned char kind = kSpecial.entry[static_cast<unsigned char>(c)];
    if (kind == 0) {
      *out++ = c;
      continue;
    }
    std::memcpy(out, kEntities[kind].text, kMaxEscapedPerByte);
    out += kEntities[kind].length;
  }
  return out;
}

bool PassesUnescaped(char c) { return kSpecial.entry[static_cast<unsigned char>(c)] == 0; }

void AppendXmlEscaped(std::string& out, std::string_view value) {
  // In pieces, so that a long value never needs six times its size at once.
  constexpr std::size_t kPiece = 4096;
  std::string_view text = TrimBlanks(value);
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kPiece);
    text.remove_prefix(piece.size());
    const std::size_t start = out.size();
    out.resize(start + kMaxEscapedPerByte * piece.size());
    char* end = WriteXmlEscaped(out.data() + start, piece);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
}

}  // namespace rrdexport
