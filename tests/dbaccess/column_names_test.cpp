/*
 * Checks how column aliases are compared and how repeated or empty ones get unique names.
 * CanonicalName gives the form in which two names count as equal, which depends on the SQL dialect
 * and on an upper-case table for the code page. ColumnNamer takes the aliases one at a time and
 * remembers the names it has given, so the order of the calls decides the results. The first two
 * tests run tables of cases, and the last feeds one namer many repeats to watch suffixes grow
 * while names stay short.
 */
#include "dbaccess/column_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbaccess {
namespace {

using namespace std::string_literals;

// WINDOWS-1251 letters: a-z, and the Cyrillic lower case to upper case.
UpperTable Cp1251Upper() {
  UpperTable t = AsciiUpperTable();
  // Moves the lower-case block 0xE0-0xFF down by 0x20, so 0xE8 becomes 0xC8. The counter is an int
  // because an unsigned char could never pass 0xFF and the loop would not end.
  for (int c = 0xE0; c <= 0xFF; ++c) t[c] = static_cast<unsigned char>(c - 0x20);
  // This letter lies outside the block, so the shift above doesn't reach it.
  t[0xB8] = 0xA8;  // yo
  return t;
}

// The case tables below hold references to these two tables, so they must outlive the tests.
const UpperTable kAscii = AsciiUpperTable();
const UpperTable kCp1251 = Cp1251Upper();

// Dialect 3 strips the outer quotes, turns each doubled quote into one and keeps the case; dialect
// 1 treats quotes as ordinary characters and upper-cases everything. Blanks and control characters
// go from both ends first. Cases with a zero byte need the s suffix, or the string would end
// there.
TEST(CanonicalName, Table) {
  struct Case {
    std::string name;
    int dialect;
    const UpperTable& upper;
    std::string canonical;
  } cases[] = {
      {"id", 3, kAscii, "ID"},
      {"  id \t", 3, kAscii, "ID"},
      {" \x01\x1f name\x20", 1, kAscii, "NAME"},
      {"\"id\"", 3, kAscii, "id"},
      {"\"id\"", 1, kAscii, "\"ID\""},
      {"  \"first name\"  ", 3, kAscii, "first name"},
      {"\"a\"\"b\"", 3, kAscii, "a\"b"},
      {"\"\"\"\"", 3, kAscii, "\""},
      {"\"a\"\"\"\"b\"", 3, kAscii, "a\"\"b"},
      {"\"\"", 3, kAscii, ""},
      {"\"", 3, kAscii, ""},
      {"\"ab", 3, kAscii, "a"},  // first and last character go, whatever they are
      {"x\"y\"", 3, kAscii, "X\"Y\""},
      {"", 3, kAscii, ""},
      {"   ", 1, kAscii, ""},
      {"\xe8\xec\xff", 3, kCp1251, "\xc8\xcc\xdf"},
      {"\xe8\xec\xff", 1, kCp1251, "\xc8\xcc\xdf"},
      {"\xe8\xec\xff", 3, kAscii, "\xe8\xec\xff"},
      {"\"\xe8\xec\"", 3, kCp1251, "\xe8\xec"},
      {"a\0b"s, 3, kAscii, "A\0B"s},
      {"\xb8", 1, kCp1251, "\xa8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanonicalName(c.name, c.dialect, c.upper), c.canonical) << c.name;
}

// A clash adds the lowest free count to the alias as typed. For ID, ID, ID1, ID the second becomes
// ID1, the third then clashes and becomes ID11, and the fourth finds ID1 taken and becomes ID2.
// Empty aliases become F_ with a count from 1. A name that gets a count is cut to fit 31
// characters: 30 letters take one digit whole, but lose a letter for "10".
TEST(ColumnNamer, Table) {
  const std::string a30(30, 'A'), a31(31, 'A'), a32(32, 'A');
  // Mixed case shows that the cut name keeps the alias's own letters.
  const std::string b31 = "B" + std::string(30, 'x');
  struct Case {
    int dialect;
    const UpperTable& upper;
    std::vector<std::string> aliases;
    std::vector<std::string> names;
  } cases[] = {
      {3, kAscii, {"ID", "NAME", "id", "ID"}, {"ID", "NAME", "id1", "ID2"}},
      {3, kAscii, {"ID", "ID", "ID"}, {"ID", "ID1", "ID2"}},
      {1, kAscii, {"ID", "ID", "ID"}, {"ID", "ID1", "ID2"}},
      {3, kAscii, {"a", "A"}, {"a", "A1"}},
      {3, kAscii, {"ID", "ID1", "ID"}, {"ID", "ID1", "ID2"}},
      {3, kAscii, {"ID", "ID", "ID1", "ID"}, {"ID", "ID1", "ID11", "ID2"}},
      {3, kAscii, {"ID", "ID2", "ID", "ID"}, {"ID", "ID2", "ID1", "ID3"}},
      {3, kAscii, {"", "F_", "F_", "", "F_2"}, {"F_1", "F_", "F_2", "F_3", "F_21"}},
      {3, kAscii, {"", ""}, {"F_1", "F_2"}},
      {3, kAscii, {"", "F_1"}, {"F_1", "F_11"}},
      {3, kAscii, {"F_1", ""}, {"F_1", "F_2"}},
      {3, kAscii, {"f_1", "", ""}, {"f_1", "F_2", "F_3"}},
      {3, kAscii, {a30, a30}, {a30, a30 + "1"}},
      {3, kAscii, {a31, a31}, {a31, a31.substr(0, 30) + "1"}},
      {3, kAscii, {a32, a32}, {a32, a32.substr(0, 30) + "1"}},
      {3, kAscii, {b31, b31, b31}, {b31, b31.substr(0, 30) + "1", b31.substr(0, 30) + "2"}},
      {3,
       kAscii,
       {a30, a30, a30, a30, a30, a30, a30, a30, a30, a30, a30},
       {a30, a30 + "1", a30 + "2", a30 + "3", a30 + "4", a30 + "5", a30 + "6", a30 + "7",
        a30 + "8", a30 + "9", a30.substr(0, 29) + "10"}},
      // Blanks are not empty: the name keeps them, the canonical name not.
      {3, kAscii, {"  ", "  ", ""}, {"  ", "  1", "F_1"}},
      {3, kAscii, {" ID", "ID "}, {" ID", "ID 1"}},
      // Only what comes before the NUL, and at most 32 characters.
      {3, kAscii, {"AB\0CD"s, "AB"}, {"AB", "AB1"}},
      {3, kAscii, {a32 + "ZZ", a32}, {a32, a32.substr(0, 30) + "1"}},
      // Cyrillic letters compare by the code page's upper case.
      {3, kCp1251, {"\xe8\xec\xff", "\xc8\xcc\xdf"}, {"\xe8\xec\xff", "\xc8\xcc\xdf" "1"}},
      {1, kCp1251, {"\xe8\xec\xff", "\xc8\xcc\xdf"}, {"\xe8\xec\xff", "\xc8\xcc\xdf" "1"}},
      {3, kAscii, {"\xe8\xec\xff", "\xc8\xcc\xdf"}, {"\xe8\xec\xff", "\xc8\xcc\xdf"}},
      // A quoted alias keeps its case in dialect 3, not in dialect 1.
      {3, kAscii, {"\"x\"", "x", "X"}, {"\"x\"", "x", "X1"}},
      {1, kAscii, {"\"x\"", "\"X\""}, {"\"x\"", "\"X\"1"}},
      // The canonical form of a quoted candidate drops its last character,
      // the last digit of the count, so counts 1 to 9 all meet "ab\"".
      {3, kAscii, {"\"ab\"", "\"ab\"", "\"ab\""}, {"\"ab\"", "\"ab\"1", "\"ab\"10"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Each case needs a fresh namer, since names given earlier would cause clashes.
    ColumnNamer namer(c.dialect, c.upper);
    std::vector<std::string> names;
    for (const auto& a : c.aliases) names.push_back(namer.Add(a));
    EXPECT_EQ(names, c.names) << "case " << i;
  }
}

TEST(ColumnNamer, ManyEqualAliasesStayUniqueAndShort) {
  const std::string a31(31, 'Q');
  ColumnNamer namer(3, kAscii);
  std::vector<std::string> seen;
  for (int i = 0; i < 1200; ++i) {
    // Odd turns give the long alias and even turns the empty one, 600 of each, so two counts grow
    // side by side in one namer.
    const std::string name = namer.Add(i % 2 ? a31 : "");
    EXPECT_LE(name.size(), 31u) << name;
    // ASSERT stops at the first duplicate, so one fault doesn't flood the output.
    for (const auto& s : seen) ASSERT_NE(s, name);
    seen.push_back(name);
  }
  EXPECT_EQ(seen[1], a31);
  EXPECT_EQ(seen[3], a31.substr(0, 30) + "1");
  // The first long alias stays whole, so the 600th carries 599: 28 letters and three digits make
  // 31.
  EXPECT_EQ(seen[1199], a31.substr(0, 28) + "599");
  // Empty aliases are numbered from the first one on, so the 600th carries 600.
  EXPECT_EQ(seen[1198], "F_600");
}

}  // namespace
}  // namespace dbaccess
