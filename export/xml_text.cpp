#include "export/xml_text.h"

#include <cstdint>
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

void AppendColumnName(std::string& out, std::string_view fieldName) {
  const std::string_view name = TrimBlanks(fieldName);
  const std::size_t start = out.size();
  out.append(name);
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

namespace {

char* PutEscaped(char* out, char c) {
  const unsigned char kind = kSpecial.entry[static_cast<unsigned char>(c)];
  if (kind == 0) {
    *out = c;
    return out + 1;
  }
  std::memcpy(out, kEntities[kind].text, kMaxEscapedPerByte);
  return out + kEntities[kind].length;
}

// Whether any of eight bytes may need escaping: a zero byte, & ' (0x26,
// 0x27), " (0x22), or < = > (0x3C to 0x3E; "=" passes, but is rare enough to
// be looked at byte by byte with the others). "Any byte below n" is
// (v - n x 0x01..) & ~v & 0x80.., exact for n up to 128.
bool MayNeedEscaping(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - n * kOnes) & ~v & kHigh; };
  return (below(w, 1) | below(w ^ (0x26 * kOnes), 2) | below(w ^ (0x22 * kOnes), 1) |
          below(w ^ (0x3C * kOnes), 3)) != 0;
}

}  // namespace

char* WriteXmlEscaped(char* out, std::string_view text) {
  // "&" is replaced first, and no entity holds another special byte, so one
  // pass gives what the replacements one after another would. Runs of eight
  // plain bytes are copied as they are.
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (!MayNeedEscaping(w)) {
      std::memcpy(out, &w, sizeof w);
      out += sizeof w;
      continue;
    }
    for (int i = 0; i < 8; ++i) out = PutEscaped(out, p[i]);
  }
  for (; p != end; ++p) out = PutEscaped(out, *p);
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
