#include "export/xml_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(XmlEscaped, Table) {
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
    AppendXmlEscaped(out, c.in);
    EXPECT_EQ(out, "v=\"" + c.out) << c.in;
  }
}

// The rule step by step: trim, then each replacement over the whole text in
// turn, "&" first.
std::string SequentialEscape(std::string s) {
  s = std::string(TrimBlanks(s));
  std::string noZero;
  for (char c : s)
    if (c != '\0') noZero.push_back(c);
  s = noZero;
  const std::pair<std::string, std::string> steps[] = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"}, {"\"", "&quot;"}};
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
  };
  std::mt19937 rng(2024);
  for (const Alphabet& a : alphabets) {
    std::uniform_int_distribution<std::size_t> pick(0, a.bytes.size() - 1);
    std::uniform_int_distribution<int> length(0, a.maxLength);
    for (int i = 0; i < 5000; ++i) {
      std::string in;
      for (int n = length(rng); n > 0; --n) in.push_back(a.bytes[pick(rng)]);
      std::string out;
      AppendXmlEscaped(out, in);
      ASSERT_EQ(out, SequentialEscape(in)) << in;
    }
  }
}

}  // namespace
}  // namespace rrdexport
