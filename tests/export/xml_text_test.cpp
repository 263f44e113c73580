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
      {"A\xa0", "U+00A0 at position 2"},
      {"A\x98", "the byte 0x98 at position 2"},
      {"A\xab", "\"\xab\" at position 2"},  // «
  };
  for (const auto& c : cases) EXPECT_EQ(XmlNameFault(c.name), c.fault) << c.name;
  EXPECT_EQ(ColumnNameRefusal(1, "RDB$RELATION_NAME"),
            "Column 1 is named \"RDB$RELATION_NAME\", which is not an XML name (\"$\" at "
            "position 4): give the column an alias");
  EXPECT_EQ(ColumnNameRefusal(3, "ID"), "");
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
