#include "export/xml_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace rrdexport {
namespace {

using namespace std::string_literals;

TEST(TrimBlanks, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\t\r\n\x01\x1f" "a\x1f\x20", "a"},
      {"\0a\0"s, "a"},
      {"a\0b"s, "a\0b"s},
      {"\x21!\x21", "\x21!\x21"},
      {"\xa0" "a\xa0", "\xa0" "a\xa0"},  // code 160 is no blank here
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
}

TEST(ColumnName, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"id", "ID"},
      {"  first name\t", "FIRST NAME"},
      {"Name_1$", "NAME_1$"},
      {"a<b&\"c\"", "A<B&\"C\""},             // names are not escaped
      {"\xe8\xec\xff z", "\xe8\xec\xff Z"},  // only a to z change
      {"   ", ""},
      {"`{@[", "`{@["},  // the bytes around the letters stay
  };
  for (const auto& c : cases) {
    std::string out = "<";
    AppendColumnName(out, c.in);
    EXPECT_EQ(out, "<" + c.out) << c.in;
  }
}

TEST(XmlEscaped, PlainTable) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"  a<b & c  ", "a&lt;b &amp; c"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&apos;s"},
      {"     ", ""},
      {"&amp;", "&amp;amp;"},
      {"&<>'\"", "&amp;&lt;&gt;&apos;&quot;"},
      {"<<>>", "&lt;&lt;&gt;&gt;"},
      {"plain text", "plain text"},
      {"a\tb\x01" "c", "a\tb\x01" "c"},  // control bytes inside stay
      {"\xe0\xff<", "\xe0\xff&lt;"},
      // Zero bytes are dropped; what follows is escaped all the same.
      {"a\0<b"s, "a&lt;b"},
      {"\0\0"s, ""},
      {"\0 x"s, "x"},
      {"a\0 \0"s, "a"},
      {"x\0\0&\0y"s, "x&amp;y"},
  };
  for (const auto& c : cases) {
    std::string out = "v=\"";
    EXPECT_TRUE(AppendXmlEscaped(out, c.in, XmlRules::Plain));
    EXPECT_EQ(out, "v=\"" + c.out) << c.in;
  }
}

// Strict: what a reader would fold into a blank goes as a reference; what
// XML cannot hold at all is refused, and only inside the value: the ends are
// trimmed first, as under Plain.
TEST(XmlEscaped, StrictTable) {
  struct Case {
    std::string in;
    std::string out;  // empty with refusedAt set: refused
    std::size_t refusedAt = std::string::npos;  // in the trimmed value
  } cases[] = {
      {"  a<b & c  ", "a&lt;b &amp; c"},
      {"a\tb", "a&#9;b"},
      {"a\nb", "a&#10;b"},
      {"a\rb", "a&#13;b"},
      {"line 1\r\nline 2", "line 1&#13;&#10;line 2"},
      {"\t\r\n a \r\n\t", "a"},
      {"\x01\x07\x0b\x1d\x1f" "a\x1f\x00"s, "a"},
      {"\xe0\xff\x97\x99\xa0<", "\xe0\xff\x97\x99\xa0&lt;"},
      {"&#9;", "&amp;#9;"},
      {"a\x01" "b", "", 1},
      {"a\x07" "b", "", 1},
      {"ab\x0b", "ab"},  // trimmed: no refusal
      {"a\x0b" "b", "", 1},
      {"a\x0c" "b", "", 1},
      {"a\x0e" "b", "", 1},
      {"01\x1d" "0123\x1d" "x", "", 2},
      {"a\x1f" "b", "", 1},
      {"a\0b"s, "", 1},
      {"\x98", "", 0},
      {"\t\x98 ", "", 0},
      {"abcdefgh\x98", "", 8},
      {"a\tb\x01", "a&#9;b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string out = "v=\"";
    const bool written = AppendXmlEscaped(out, c.in, XmlRules::Strict);
    EXPECT_EQ(FindRefused(TrimBlanks(c.in), XmlRules::Strict), c.refusedAt);
    if (c.refusedAt != std::string::npos) {
      EXPECT_FALSE(written);
      continue;
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(out, "v=\"" + c.out);
  }
}

TEST(XmlEscaped, RefusalsNameRowColumnAndCharacter) {
  EXPECT_EQ(ValueRefusal(2, "CODE", 0x1d),
            "Row 2, column \"CODE\" holds the character U+001D, which an XML document cannot hold");
  EXPECT_EQ(ValueRefusal(1, "BIN", 0),
            "Row 1, column \"BIN\" holds the character U+0000, which an XML document cannot hold");
  EXPECT_EQ(ValueRefusal(123456, "RAW", 0x98),
            "Row 123456, column \"RAW\" holds the byte 0x98, which is no character in WINDOWS-1251");
}

// XML names without a colon, read as WINDOWS-1251; a reader checks the
// same table byte by byte in the reader's tests.
TEST(XmlName, Table) {
  struct Case {
    std::string name;
    std::string fault;  // empty: an XML name
  } cases[] = {
      {"ID", ""},
      {"_X", ""},
      {"A-B.C", ""},
      {"ID1", ""},
      {"F_1", ""},
      {"\xc8\xcc\xdf", ""},        // Cyrillic
      {"\xa8\xb8\xb2\xb3", ""},    // Ё ё І і
      {"A\xb7", ""},                // a middle dot may follow
      {"", "it is empty"},
      {"RDB$RELATION_NAME", "\"$\" at position 4"},
      {"FIRST NAME", "\" \" at position 6"},
      {"1X", "\"1\" at position 1"},
      {"-X", "\"-\" at position 1"},
      {".X", "\".\" at position 1"},
      {"A:B", "\":\" at position 2"},
      {"A<B", "\"<\" at position 2"},
      {"A'B", "\"'\" at position 2"},
      {"A\"B", "\"\"\" at position 2"},
      {"A&B", "\"&\" at position 2"},
      {"A=B", "\"=\" at position 2"},
      {"\xb7" "A", "\"\xb7\" at position 1"},
      {"A\tB", "U+0009 at position 2"},
      {std::string("A\0B", 3), "U+0000 at position 2"},
      {"A\xa0", "U+00A0 at position 2"},
      {"A\x98", "the byte 0x98 at position 2"},
      {"A\xab", "\"\xab\" at position 2"},  // «
      // Names the fifth edition takes and the fourth does not: № € ™
      {"\xb9", "\"\xb9\" at position 1"},
      {"N\xb9", "\"\xb9\" at position 2"},
      {"A\x88", "\"\x88\" at position 2"},
      {"A\x99", "\"\x99\" at position 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlNameFault(c.name), c.fault) << c.name;
  EXPECT_EQ(ColumnNameRefusal(1, "RDB$RELATION_NAME"),
            "Column 1 is named \"RDB$RELATION_NAME\", which is not an XML name (\"$\" at "
            "position 4): give the column an alias");
  EXPECT_EQ(ColumnNameRefusal(3, "ID"), "");
}

// A UTF-8 document: names are XML names on their characters; values must be
// valid UTF-8 and XML characters, escaped byte by byte as ever.
TEST(XmlName, Utf8Table) {
  struct Case {
    std::string name;
    std::string fault;  // empty: an XML name
  } cases[] = {
      {"ID", ""},
      {"Имя", ""},
      {"Қала_Ә", ""},                      // Kazakh letters
      {"中文字", ""},
      {"テスト1", ""},
      {"E\xCC\x81", ""},                   // a combining accent may follow
      {"А·Б", ""},
      {"1Ж", "\"1\" at position 1"},
      {"Ж Ж", "\" \" at position 2"},
      {"Ж$", "\"$\" at position 2"},
      {"Ж:Ж", "\":\" at position 2"},
      {"\xCC\x81" "E", "U+0301 at position 1"},  // not at the start
      {"Ж«", "\"«\" at position 2"},
      {"Ж\xC2\xA0", "U+00A0 at position 2"},
      {"Ж\xFF", "the byte 0xFF at position 2"},
      {"Ж\xD0", "the byte 0xD0 at position 2"},   // cut short
      {"\xC0\xAF", "the byte 0xC0 at position 1"},  // overlong
      // The fifth edition's wider classes, which the fourth's readers refuse.
      {"😀", "\"😀\" at position 1"},
      {"A😀", "\"😀\" at position 2"},
      {"№", "\"№\" at position 1"},
      {"€", "\"€\" at position 1"},
      {"A™", "\"™\" at position 2"},
      {"ѐ", "\"ѐ\" at position 1"},
      {"ſ", "\"ſ\" at position 1"},
      {"ﬀ", "\"ﬀ\" at position 1"},
      {"ǅ", "\"ǅ\" at position 1"},
      {"Ⅻ", "\"Ⅻ\" at position 1"},
      {"A‿B", "\"‿\" at position 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlNameFault(c.name, XmlRules::StrictUtf8), c.fault) << c.name;
  EXPECT_EQ(ColumnNameRefusal(2, "1Ж", XmlRules::StrictUtf8),
            "Column 2 is named \"1Ж\", which is not an XML name (\"1\" at position 1): give the "
            "column an alias");
}

// Another single-byte set: its bytes are judged on the set's own code points.
TEST(XmlName, SingleByteSetsJudgeTheirOwnCharacters) {
  const struct {
    const char* set;
    std::string name;
    std::string fault;
  } cases[] = {
      {"WINDOWS-1252", "STRA\xDF" "E", ""},                       // ß
      {"WINDOWS-1252", "A\xD7" "B", "\"\xD7\" at position 2"},    // ×
      {"WINDOWS-1252", "\xAB" "X\xBB", "\"\xAB\" at position 1"},  // «
      {"WINDOWS-1252", "A\x81", "the byte 0x81 at position 2"},    // undefined
      {"WINDOWS-1252", "A\x80", "\"\x80\" at position 2"},        // €
      {"WINDOWS-1252", "A\x98", "\"\x98\" at position 2"},        // ˜
      {"WINDOWS-1252", "A\xA0", "U+00A0 at position 2"},
      {"ISO-8859-1", "N\xB0", "\"\xB0\" at position 2"},          // °
      {"ISO-8859-1", "A\x85", "U+0085 at position 2"},             // a C1 control
      {"ISO-8859-1", "\xC9T\xC9", ""},
      {"KOI8-R", "A\x80" "B", "\"\x80\" at position 2"},          // ─
      {"KOI8-R", "\xF2\xD5\xD3", ""},                             // Рус
      {"IBM866", "A\xCD" "B", "\"\xCD\" at position 2"},          // ═
      {"IBM866", "\x90\xE3\xE1", ""},                             // Рус
      {"ISO-8859-7", "\xC1\xE2", ""},                              // Αβ
      {"ISO-8859-7", "A\xD2", "the byte 0xD2 at position 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " " + ::testing::PrintToString(c.name));
    const ByteSet* set = ByteSetNamed(c.set);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(XmlNameFault(c.name, XmlRules::StrictBytes, set), c.fault);
  }
  EXPECT_EQ(ByteSetNamed("UTF-8"), nullptr);
  EXPECT_EQ(ByteSetNamed("MACINTOSH"), nullptr);
}

TEST(XmlEscaped, Utf8Table) {
  struct Case {
    std::string value;
    std::optional<std::string> escaped;  // none: refused
    std::size_t refusedAt = std::string::npos;
  } cases[] = {
      {"Привет & <ok>", "Привет &amp; &lt;ok&gt;"},
      {"Қазақстан ә", "Қазақстан ә"},
      {"中文 😀 e\xCC\x81", "中文 😀 e\xCC\x81"},
      {"a\tb\nc", "a&#9;b&#10;c"},
      {"ab\xFF" "cd", std::nullopt, 2},
      {"ab\x98", std::nullopt, 2},
      {"\xC0\xAF", std::nullopt, 0},
      {"Ж\xD0", std::nullopt, 2},
      {"Ж\xED\xA0\x80", std::nullopt, 2},
      {"\xF4\x90\x80\x80", std::nullopt, 0},
      {"x\xEF\xBF\xBE", std::nullopt, 1},   // U+FFFE
      {"x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},   // U+FFFD is a character
      {"Ж\x1DЖ", std::nullopt, 2},
      {"1234567\xD0\x96", "1234567\xD0\x96"},  // a sequence across the eight-byte step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    std::string out;
    EXPECT_EQ(AppendXmlEscaped(out, c.value, XmlRules::StrictUtf8), c.escaped.has_value());
    if (c.escaped) {
      EXPECT_EQ(out, *c.escaped);
    }
    EXPECT_EQ(FindRefused(c.value, XmlRules::StrictUtf8), c.refusedAt);
  }
  EXPECT_EQ(ValueRefusal(3, "RAW", "\xFF", XmlRules::StrictUtf8),
            "Row 3, column \"RAW\" holds the byte 0xFF, which is no character in UTF-8");
  EXPECT_EQ(ValueRefusal(3, "RAW", "\xEF\xBF\xBFz", XmlRules::StrictUtf8),
            "Row 3, column \"RAW\" holds the character U+FFFF, which an XML document cannot hold");
  EXPECT_EQ(ValueRefusal(3, "RAW", "\x07", XmlRules::StrictUtf8),
            "Row 3, column \"RAW\" holds the character U+0007, which an XML document cannot hold");
  // Another single-byte set: the upper half passes, controls do not.
  std::string out;
  EXPECT_TRUE(AppendXmlEscaped(out, "caf\xE9 \x98 \x81", XmlRules::StrictBytes));
  EXPECT_EQ(out, "caf\xE9 \x98 \x81");
  EXPECT_FALSE(AppendXmlEscaped(out, "a\x01" "b", XmlRules::StrictBytes));
}

// Long texts go in pieces: a piece never ends inside a character, so no
// character is judged in halves.
TEST(XmlEscaped, Utf8PiecesEndBetweenCharacters) {
  for (const std::string& unit : {"Ж"s, "中"s, "😀"s, "aЖ"s, "ab中"s}) {
    SCOPED_TRACE(unit);
    std::string text;
    while (text.size() < 3 * 4096 + 7) text += unit;
    std::string out;
    EXPECT_TRUE(AppendXmlEscaped(out, text, XmlRules::StrictUtf8));
    EXPECT_EQ(out, text);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = start + PieceEnd(std::string_view(text).substr(start), 4096, XmlRules::StrictUtf8);
      ASSERT_GT(end, start);
      ASSERT_LE(end - start, 4096u);
      if (end < text.size()) {
        EXPECT_NE(static_cast<unsigned char>(text[end]) & 0xC0, 0x80) << end;
      }
      start = end;
    }
  }
  EXPECT_EQ(PieceEnd(std::string(5000, '\x80'), 4096, XmlRules::StrictUtf8), 4096u - 3);
  EXPECT_EQ(PieceEnd(std::string(5000, '\xD0'), 4096, XmlRules::Strict), 4096u);
}

// The rule step by step: trim, then each replacement over the whole text in
// turn, "&" first; under Strict the references last, and nothing at all for
// a text with a byte XML cannot hold.
std::optional<std::string> SequentialEscape(std::string s, XmlRules rules) {
  s = std::string(TrimBlanks(s));
  std::string kept;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (rules == XmlRules::Strict && (u == 0x98 || (u < 0x20 && u != 9 && u != 10 && u != 13)))
      return std::nullopt;
    if (c != '\0') kept.push_back(c);
  }
  s = kept;
  std::vector<std::pair<std::string, std::string>> steps = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"}, {"\"", "&quot;"}};
  if (rules == XmlRules::Strict) steps.insert(steps.end(), {{"\t", "&#9;"}, {"\n", "&#10;"}, {"\r", "&#13;"}});
  for (const auto& [from, to] : steps) {
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
      s.replace(pos, from.size(), to);
  }
  return s;
}

TEST(XmlEscaped, SameAsTheReplacementsInTurnOnGeneratedTexts) {
  // Texts dense with special bytes, and long mostly plain ones where the
  // specials are rare and the plain bytes are their neighbours in value
  // (with and without the high bit), so that runs of plain bytes are long.
  struct Alphabet {
    std::string bytes;
    int maxLength;
  } alphabets[] = {
      {"&<>'\"\0 \t\r\nab;amp"s + "\xff\x80", 40},
      {"!#$%()*+,;=?@ABab01\x01\x21\x23\x25\x28\x3b\x3d\x3f\xa6\xa7\xa2\xbc\xbe\x80\xff"s +
           "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx&<>'\"\0",
       300},
      // Long runs where the bytes Strict refuses are rare beside the ones it
      // writes as references and their neighbours in value.
      {std::string(400, 'x') + "\t\r\n\x1f\x1e\x97\x98\x99\x21<", 300},
  };
  std::mt19937 rng(2024);
  for (const Alphabet& a : alphabets) {
    std::uniform_int_distribution<std::size_t> pick(0, a.bytes.size() - 1);
    std::uniform_int_distribution<int> length(0, a.maxLength);
    for (int i = 0; i < 5000; ++i) {
      std::string in;
      for (int n = length(rng); n > 0; --n) in.push_back(a.bytes[pick(rng)]);
      for (const XmlRules rules : {XmlRules::Plain, XmlRules::Strict}) {
        std::string out;
        const bool written = AppendXmlEscaped(out, in, rules);
        const std::optional<std::string> expected = SequentialEscape(in, rules);
        ASSERT_EQ(written, expected.has_value()) << in;
        if (written) {
          ASSERT_EQ(out, *expected) << in;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rrdexport
