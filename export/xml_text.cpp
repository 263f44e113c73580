#include "export/xml_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace rrdexport {

namespace {

// What the escaping does with a byte: kept, replaced by kEntities[kind], or
// refused. A refused byte is replaced by nothing; that it was met is what
// counts.
enum ByteKind : unsigned char {
  kPass = 0,
  kAmp, kLt, kGt, kApos, kQuot,  // the five entities
  kTab, kLf, kCr,                // character references, so that a reader keeps them
  kDropped,                      // Plain: the zero byte
  kNotXml,                       // refused: XML 1.0 has no such character
  kUndefined,                    // refused: no character in the declared WINDOWS-1251
  kKinds,
};
constexpr unsigned char kFirstRefused = kNotXml;

// Each replacement padded to kMaxEscapedPerByte bytes, so that it is copied
// as one fixed-size block and then only its length counts.
struct Entity {
  char text[kMaxEscapedPerByte];
  unsigned char length;
};
constexpr Entity kEntities[kKinds] = {
    {{}, 0},
    {{'&', 'a', 'm', 'p', ';', 0}, 5},
    {{'&', 'l', 't', ';', 0, 0}, 4},
    {{'&', 'g', 't', ';', 0, 0}, 4},
    {{'&', 'a', 'p', 'o', 's', ';'}, 6},
    {{'&', 'q', 'u', 'o', 't', ';'}, 6},
    {{'&', '#', '9', ';', 0, 0}, 4},
    {{'&', '#', '1', '0', ';', 0}, 5},
    {{'&', '#', '1', '3', ';', 0}, 5},
    {{}, 0},
    {{}, 0},
    {{}, 0},
};

// The kind of every byte under one set of rules.
struct ByteTable {
  unsigned char kind[256] = {};
  constexpr explicit ByteTable(XmlRules rules) {
    kind[static_cast<unsigned char>('&')] = kAmp;
    kind[static_cast<unsigned char>('<')] = kLt;
    kind[static_cast<unsigned char>('>')] = kGt;
    kind[static_cast<unsigned char>('\'')] = kApos;
    kind[static_cast<unsigned char>('"')] = kQuot;
    if (rules == XmlRules::Plain) {
      kind[0] = kDropped;
      return;
    }
    // XML 1.0 Char: #x9 | #xA | #xD | [#x20-...]; the other codes below 32,
    // the zero byte among them, cannot be written even as a reference.
    for (int c = 0; c < 0x20; ++c) kind[c] = kNotXml;
    kind[0x09] = kTab;
    kind[0x0A] = kLf;
    kind[0x0D] = kCr;
    // Bytes from 0x80 on are judged as sequences under StrictUtf8.
    if (rules == XmlRules::Strict) kind[0x98] = kUndefined;
  }
};

constexpr ByteTable kStrictTable(XmlRules::Strict);
constexpr ByteTable kPlainTable(XmlRules::Plain);
constexpr ByteTable kBytesTable(XmlRules::StrictBytes);

constexpr const ByteTable& TableOf(XmlRules rules) {
  switch (rules) {
    case XmlRules::Strict:
      return kStrictTable;
    case XmlRules::Plain:
      return kPlainTable;
    case XmlRules::StrictUtf8:
    case XmlRules::StrictBytes:
      break;
  }
  return kBytesTable;
}

// The length of the UTF-8 sequence `p` starts (`p` < `end`, *p >= 0x80) if
// it is a character an XML document holds; 0 otherwise.
std::size_t XmlUtf8Length(const char* p, const char* end) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char b0 = b(0);
  const auto tail = [&](std::size_t i) { return b(i) >= 0x80 && b(i) <= 0xBF; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && tail(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !tail(1) || !tail(2)) return 0;
    if (b0 == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b(1) > 0x9F) return 0;  // a surrogate
    if (b0 == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
    if (b0 == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of a sequence XmlUtf8Length accepted.
char32_t CodePoint(const char* p, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  char32_t c = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return c;
}

// Whether any of eight bytes may need a look of its own (a superset of the
// table's non-kPass bytes): & ' (0x26, 0x27), " (0x22), < = > (0x3C to 0x3E;
// "=" passes, but is rare enough to be looked at with the others), and the
// zero byte, or under Strict every byte below 0x20 and 0x98. "Any byte below
// n" is (v - n x 0x01..) & ~v & 0x80.., exact for n up to 128.
template <XmlRules R>
bool MayNeedEscaping(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - n * kOnes) & ~v & kHigh; };
  const std::uint64_t specials =
      below(w ^ (0x26 * kOnes), 2) | below(w ^ (0x22 * kOnes), 1) | below(w ^ (0x3C * kOnes), 3);
  if constexpr (R == XmlRules::Strict)
    return (specials | below(w, 0x20) | below(w ^ (0x98 * kOnes), 1)) != 0;
  else if constexpr (R == XmlRules::StrictUtf8)
    return (specials | below(w, 0x20) | (w & kHigh)) != 0;
  else if constexpr (R == XmlRules::StrictBytes)
    return (specials | below(w, 0x20)) != 0;
  else
    return (specials | below(w, 1)) != 0;
}

char* PutEscaped(char* out, char c, const ByteTable& table, bool& refused) {
  const unsigned char kind = table.kind[static_cast<unsigned char>(c)];
  if (kind == kPass) {
    *out = c;
    return out + 1;
  }
  refused |= kind >= kFirstRefused;
  std::memcpy(out, kEntities[kind].text, kMaxEscapedPerByte);
  return out + kEntities[kind].length;
}

template <XmlRules R>
char* Escape(char* out, std::string_view text, bool& refused) {
  // "&" is replaced first, and no replacement holds another special byte, so
  // one pass gives what the replacements one after another would. Runs of
  // eight plain bytes are copied as they are.
  constexpr const ByteTable& table = TableOf(R);
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (!MayNeedEscaping<R>(w)) {
      std::memcpy(out, &w, sizeof w);
      out += sizeof w;
      continue;
    }
    for (int i = 0; i < 8; ++i) out = PutEscaped(out, p[i], table, refused);
  }
  for (; p != end; ++p) out = PutEscaped(out, *p, table, refused);
  return out;
}

// UTF-8: as above, but a byte from 0x80 on starts a sequence that passes
// whole when it is a character XML holds, and is refused otherwise.
char* EscapeUtf8(char* out, std::string_view text, bool& refused) {
  const ByteTable& table = kBytesTable;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (!MayNeedEscaping<XmlRules::StrictUtf8>(w)) {
        std::memcpy(out, &w, sizeof w);
        out += sizeof w;
        p += sizeof w;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      out = PutEscaped(out, *p++, table, refused);
      continue;
    }
    const std::size_t n = XmlUtf8Length(p, end);
    if (n == 0) {
      refused = true;
      ++p;
      continue;
    }
    std::memcpy(out, p, n);
    out += n;
    p += n;
  }
  return out;
}

// `value` in upper-case hex digits, at least `digits` of them.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

void AppendColumnName(std::string& out, std::string_view fieldName) {
  const std::string_view name = TrimBlanks(fieldName);
  const std::size_t start = out.size();
  out.append(name);
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

namespace {

// The fixed parts of the refusals (docs/messages.md gives each).
constexpr char kNameEmpty[] = "it is empty";
constexpr char kAtPosition[] = " at position ";
constexpr char kColumnNamed[] = " is named \"";
constexpr char kNotAnXmlName[] = "\", which is not an XML name (";
constexpr char kGiveAnAlias[] = "): give the column an alias";
constexpr char kRowColumn[] = ", column \"";
constexpr char kHolds[] = "\" holds ";
constexpr char kTheCharacter[] = "the character U+";
constexpr char kXmlCannotHold[] = ", which an XML document cannot hold";
constexpr char kTheByte[] = "the byte 0x";
constexpr char kNoCharacterIn[] = ", which is no character in ";

}  // namespace

namespace {

// What a character may be in a column name: the characters both name rules
// readers follow take, XML 1.0 fifth edition's NameStartChar/NameChar
// (libxml2) and the fourth edition's Appendix B classes (expat and the
// readers built on it); the colon left out. Generated from the two
// editions' ranges by tools/gen-text-tables.
enum NameKind : unsigned char { kNotInName = 0, kNameChar, kNameStart };

struct NameRange {
  char32_t first, last;
  NameKind kind;
};

constexpr NameRange kNameRanges[] = {
#include "export/xml_name_table.inc"
};

NameKind NameKindOf(char32_t c) {
  const NameRange* const end = std::end(kNameRanges);
  const NameRange* r = std::lower_bound(std::begin(kNameRanges), end, c,
                                        [](const NameRange& n, char32_t v) { return n.last < v; });
  return r != end && r->first <= c ? r->kind : kNotInName;
}

// The single-byte sets' upper halves.
constexpr ByteSet kByteSets[] = {
#include "export/byte_set_table.inc"
};

// Why character `c` (its bytes `shown`) cannot stand at `position` of a
// name, or empty when it can: shown as itself where it can be seen, by its
// code otherwise.
std::string NameCharFault(char32_t c, std::string_view shown, std::size_t position) {
  const NameKind kind = NameKindOf(c);
  if (kind == kNameStart || (kind == kNameChar && position > 1)) return {};
  const bool visible = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0xA0) && c != 0xAD &&
                       !(c >= 0x300 && c <= 0x36F);
  std::string what;
  if (visible)
    what.append(1, '"').append(shown).append(1, '"');
  else
    what.append("U+").append(Hex(c, 4));
  return what.append(kAtPosition).append(std::to_string(position));
}

// A UTF-8 name, character by character; positions count characters.
std::string Utf8NameFault(std::string_view name) {
  const char* p = name.data();
  const char* const end = p + name.size();
  for (std::size_t position = 1; p != end; ++position) {
    const auto b = static_cast<unsigned char>(*p);
    std::size_t n = 1;
    char32_t c = b;
    if (b >= 0x80) {
      n = XmlUtf8Length(p, end);
      if (n == 0)
        return std::string(kTheByte).append(Hex(b, 2)).append(kAtPosition).append(std::to_string(position));
      c = CodePoint(p, n);
    }
    std::string fault = NameCharFault(c, std::string_view(p, n), position);
    if (!fault.empty()) return fault;
    p += n;
  }
  return {};
}

}  // namespace

const ByteSet* ByteSetNamed(std::string_view name) {
  for (const ByteSet& set : kByteSets)
    if (name == set.name) return &set;
  return nullptr;
}

std::string XmlNameFault(std::string_view name, XmlRules rules, const ByteSet* set) {
  if (name.empty()) return kNameEmpty;
  if (rules == XmlRules::StrictUtf8) return Utf8NameFault(name);
  if (set == nullptr) set = ByteSetNamed("WINDOWS-1251");
  // A single-byte name, judged on the code points its set gives each byte.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    const char32_t c = b < 0x80 ? b : set->upper[b - 0x80];
    if (b >= 0x80 && c == 0) return std::string(kTheByte).append(Hex(b, 2)).append(kAtPosition).append(std::to_string(i + 1));
    std::string fault = NameCharFault(c, name.substr(i, 1), i + 1);
    if (!fault.empty()) return fault;
  }
  return {};
}

std::string ColumnNameRefusal(std::size_t column, std::string_view name, XmlRules rules,
                              const ByteSet* set) {
  const std::string fault = XmlNameFault(name, rules, set);
  if (fault.empty()) return {};
  return "Column " + std::to_string(column) + kColumnNamed + std::string(name) + kNotAnXmlName +
         fault + kGiveAnAlias;
}

std::string ValueRefusal(std::size_t row, std::string_view name, unsigned char byte) {
  std::string message = "Row " + std::to_string(row) + kRowColumn + std::string(name) + kHolds;
  if (kStrictTable.kind[byte] == kUndefined)
    return message.append(kTheByte).append(Hex(byte, 2)).append(kNoCharacterIn).append("WINDOWS-1251");
  return message + kTheCharacter + Hex(byte, 4) + kXmlCannotHold;
}

std::string ValueRefusal(std::size_t row, std::string_view name, std::string_view from,
                         XmlRules rules) {
  const unsigned char byte = from.empty() ? 0 : static_cast<unsigned char>(from[0]);
  if (rules != XmlRules::StrictUtf8 || byte < 0x80) return ValueRefusal(row, name, byte);
  std::string message = "Row " + std::to_string(row) + kRowColumn + std::string(name) + kHolds;
  // A whole sequence that XML still cannot hold: U+FFFE or U+FFFF.
  if (from.size() >= 3 && byte == 0xEF && static_cast<unsigned char>(from[1]) == 0xBF &&
      static_cast<unsigned char>(from[2]) >= 0xBE)
    return message.append(kTheCharacter)
        .append(static_cast<unsigned char>(from[2]) == 0xBE ? "FFFE" : "FFFF")
        .append(kXmlCannotHold);
  return message.append(kTheByte).append(Hex(byte, 2)).append(kNoCharacterIn).append("UTF-8");
}

std::string UndefinedByteRefusal(std::size_t row, std::string_view name, unsigned char byte,
                                 std::string_view encoding) {
  return ("Row " + std::to_string(row) + kRowColumn)
      .append(name)
      .append(kHolds)
      .append(kTheByte)
      .append(Hex(byte, 2))
      .append(kNoCharacterIn)
      .append(encoding);
}

std::size_t PieceEnd(std::string_view text, std::size_t most, XmlRules rules) {
  if (text.size() <= most) return text.size();
  std::size_t end = most;
  if (rules == XmlRules::StrictUtf8) {
    // Back to the start of the character the cut would fall into.
    std::size_t back = 0;
    while (back < 3 && end > back && (static_cast<unsigned char>(text[end - back]) & 0xC0) == 0x80)
      ++back;
    if (back < end) end -= back;
  }
  return end;
}

char* WriteXmlEscaped(char* out, std::string_view text, XmlRules rules, bool& refused) {
  switch (rules) {
    case XmlRules::Strict:
      return Escape<XmlRules::Strict>(out, text, refused);
    case XmlRules::Plain:
      return Escape<XmlRules::Plain>(out, text, refused);
    case XmlRules::StrictUtf8:
      return EscapeUtf8(out, text, refused);
    case XmlRules::StrictBytes:
      break;
  }
  return Escape<XmlRules::StrictBytes>(out, text, refused);
}

std::size_t FindRefused(std::string_view text, XmlRules rules) {
  const ByteTable& table = TableOf(rules);
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (rules == XmlRules::StrictUtf8 && c >= 0x80) {
      const std::size_t n = XmlUtf8Length(text.data() + i, end);
      if (n == 0) return i;
      i += n - 1;
      continue;
    }
    if (table.kind[c] >= kFirstRefused) return i;
  }
  return std::string_view::npos;
}

bool PassesUnescaped(char c, XmlRules rules) {
  return TableOf(rules).kind[static_cast<unsigned char>(c)] == kPass;
}

bool AppendXmlEscaped(std::string& out, std::string_view value, XmlRules rules) {
  // In pieces, so that a long value never needs six times its size at once.
  constexpr std::size_t kPiece = 4096;
  bool refused = false;
  std::string_view text = TrimBlanks(value);
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, PieceEnd(text, kPiece, rules));
    text.remove_prefix(piece.size());
    const std::size_t start = out.size();
    out.resize(start + kMaxEscapedPerByte * piece.size());
    char* end = WriteXmlEscaped(out.data() + start, piece, rules, refused);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
  return !refused;
}

}  // namespace rrdexport
