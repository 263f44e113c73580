/*
 * Checks the two steps that turn raw SQL into a statement with "?" markers. StatementText cuts the
 * text at the first NUL, writes line breaks as CR LF and closes a non-empty result with one.
 * ScanStatement then puts "?" in place of named markers and returns their names, or throws
 * EIBClientError. The tables try the two steps apart with literal input and output, and the last
 * test chains them.
 */
#include "dbaccess/statement_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbaccess/errors.h"

namespace dbaccess {
namespace {

using namespace std::string_literals;

TEST(StatementText, Table) {
  // Rows that hold a NUL need the s suffix: from a plain literal, std::string would stop at the
  // NUL and the cut would not be tested. In "A\r\r\nB" the first CR stands alone and the second
  // pairs with the LF, so two breaks come out.
  struct Case {
    std::string sql;
    std::string text;
  } cases[] = {
      {"", ""},
      {"SELECT 1\nFROM T", "SELECT 1\r\nFROM T\r\n"},
      {"SELECT 1\r\nFROM T", "SELECT 1\r\nFROM T\r\n"},
      {"SELECT 1\rFROM T", "SELECT 1\r\nFROM T\r\n"},
      {"A\n\rB", "A\r\n\r\nB\r\n"},  // LF then CR: two breaks
      {"A\r\r\nB", "A\r\n\r\nB\r\n"},
      {"A\r\n\r\nB", "A\r\n\r\nB\r\n"},
      {"A\n", "A\r\n"},  // a break at the end adds no line
      {"A\r", "A\r\n"},
      {"A\r\n", "A\r\n"},
      {"A\n\n", "A\r\n\r\n"},
      {"\n", "\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"  x  \t", "  x  \t\r\n"},  // lines are not trimmed
      {"A\0B"s, "A\r\n"},
      {"A\n\0\nB"s, "A\r\n"},
      {"\0SELECT"s, ""},
      {"x = 'a\nb'", "x = 'a\r\nb'\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatementText(c.sql), c.text) << c.sql;
}

struct ScanCase {
  std::string in;
  std::string out;
  // One entry for each marker, in the order of the markers, with case and duplicates kept: ":X AND
  // B = :X" gives {"X", "X"}, so entry n belongs to the n-th "?".
  std::vector<std::string> params;
};

TEST(ScanStatement, Table) {
  const ScanCase cases[] = {
      {"", "", {}},
      {"SELECT * FROM T WHERE ID = :ID\r\n", "SELECT * FROM T WHERE ID = ?\r\n", {"ID"}},
      {"WHERE A = :ID OR B = :id\r\n", "WHERE A = ? OR B = ?\r\n", {"ID", "id"}},
      {"WHERE A = :X AND B = :X\r\n", "WHERE A = ? AND B = ?\r\n", {"X", "X"}},
      {"WHERE A = ?p\r\n", "WHERE A = ?\r\n", {"p"}},
      {"WHERE A = :\"first name\" AND 1=1\r\n", "WHERE A = ? AND 1=1\r\n", {"first name"}},
      {"WHERE A = :\"\" \r\n", "WHERE A = ? \r\n", {""}},
      {"WHERE A = :$a_1Z9\r\n", "WHERE A = ?\r\n", {"$a_1Z9"}},
      {"WHERE A = :1\r\n", "WHERE A = ?\r\n", {"1"}},
      // No markers inside strings, quoted identifiers and comments.
      {"SELECT 'a:b?c' FROM T\r\n", "SELECT 'a:b?c' FROM T\r\n", {}},
      {"SELECT \"a:b\" FROM T\r\n", "SELECT \"a:b\" FROM T\r\n", {}},
      {"SELECT 1 /* :x ? */ FROM T\r\n", "SELECT 1 /* :x ? */ FROM T\r\n", {}},
      {"SELECT 'it''s :x' FROM T\r\n", "SELECT 'it''s :x' FROM T\r\n", {}},
      {"SELECT \"a\"\":b\" FROM T\r\n", "SELECT \"a\"\":b\" FROM T\r\n", {}},
      {"SELECT 'a\"b:c' FROM T\r\n", "SELECT 'a\"b:c' FROM T\r\n", {}},
      {"SELECT 'a''' FROM T\r\n", "SELECT 'a''' FROM T\r\n", {}},
      // Two hyphens start nothing.
      {"SELECT 1 -- :x\r\n", "SELECT 1 -- ?\r\n", {"x"}},
      // The character after a name is copied without being looked at.
      {":a:b\r\n", "?:b\r\n", {"a"}},
      {":a'\r\n", "?'\r\n", {"a"}},
      {":a/*\r\n", "?/*\r\n", {"a"}},
      {":\"q\"'x\r\n", "?'x\r\n", {"q"}},
      {":a", "?", {"a"}},
      {":\"q\"", "?", {"q"}},
      // "*/" ends the comment and its "/" is read again: "/*" opens another.
      {"/* a */* :x */\r\n", "/* a */* :x */\r\n", {}},
      {"/**/:a\r\n", "/**/?\r\n", {"a"}},
      {"/*/ :x */\r\n", "/*/ :x */\r\n", {}},
      {"a/b*c\r\n", "a/b*c\r\n", {}},
      {"/* */", "/* */", {}},
  };
  for (const auto& c : cases) {
    // Declared outside the assertion so that the checks below can read it. The assertion ends the
    // test on a throw, because an empty result would only add misleading mismatches.
    ScannedStatement r;
    ASSERT_NO_THROW(r = ScanStatement(c.in)) << c.in;
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.params, c.params) << c.in;
  }
}

TEST(ScanStatement, Errors) {
  const std::string comment = "SQL Parse Error:\r\n\r\nEOF in comment detected";
  const std::string string = "SQL Parse Error:\r\n\r\nEOF in string detected";
  const std::string name = "SQL Parse Error:\r\n\r\nParameter name expected";
  struct Case {
    std::string in;
    // Refers to one of the three strings above, which outlive the table.
    const std::string& message;
  } cases[] = {
      {"SELECT 1 /* never closed\r\n", comment},
      {"SELECT 1 /*", comment},
      {"SELECT 1 /* *", comment},
      {"SELECT 'never closed\r\n", string},
      {"SELECT \"never closed\r\n", string},
      {"SELECT 'a''\r\n", string},
      {"SELECT 1 -- it's\r\nFROM T\r\n", string},
      {"SELECT '", string},
      // The last character of a quoted run fails even when it closes it; a
      // statement text always ends with CR LF, after any quote.
      {"'abc'", string},
      {"WHERE A = :\"open\r\n", string},
      {"WHERE A = ? \r\n", name},
      {"WHERE A = ?, B\r\n", name},
      {"WHERE A = :\r\n", name},
      {"WHERE A = ::a\r\n", name},
      {"WHERE A = :-a\r\n", name},
      {"WHERE A = :\xe9\r\n", name},
      {"WHERE A = :", name},
      {"?", name},
  };
  // A row passes only if EIBClientError arrives with the exact message. An exception of another
  // type is not caught here and fails the whole test.
  for (const auto& c : cases) {
    try {
      ScanStatement(c.in);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const EIBClientError& e) {
      EXPECT_EQ(e.what(), c.message) << c.in;
    }
  }
}

TEST(ScanStatement, OfStatementTextWithLfBreaks) {
  // The NUL before ":Z" ends the statement text, so the scanner sees one marker and Z must not
  // turn up among the names.
  const auto r = ScanStatement(StatementText("SELECT *\nFROM T\nWHERE ID = :ID\0:Z"s));
  EXPECT_EQ(r.text, "SELECT *\r\nFROM T\r\nWHERE ID = ?\r\n");
  EXPECT_EQ(r.params, std::vector<std::string>{"ID"});
}

}  // namespace
}  // namespace dbaccess
