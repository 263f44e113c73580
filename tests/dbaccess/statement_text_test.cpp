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
      // "--" comments to the end of the line: no marker, quote or comment in it.
      {"SELECT 1 -- it's :x /* ?y\r\nFROM T WHERE A = :A\r\n",
       "SELECT 1 -- it's :x /* ?y\r\nFROM T WHERE A = ?\r\n", {"A"}},
      {"SELECT 1 --:x\nWHERE A = :A", "SELECT 1 --:x\nWHERE A = ?", {"A"}},
      {"SELECT 1 --:x\r:A", "SELECT 1 --:x\r?", {"A"}},
      {"SELECT 1 - -1, 1 -:a\r\n", "SELECT 1 - -1, 1 -?\r\n", {"a"}},
      {"SELECT '--', \"--\" /* -- */ :a\r\n", "SELECT '--', \"--\" /* -- */ ?\r\n", {"a"}},
      // Right after a name the first "-" is taken unexamined.
      {":a-- :b\r\n", "?-- ?\r\n", {"a", "b"}},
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
      // Other statements, and PSQL words anywhere but at the start, keep markers.
      {"CREATE VIEW V AS SELECT * FROM T WHERE A = :a",
       "CREATE VIEW V AS SELECT * FROM T WHERE A = ?", {"a"}},
      {"ALTER TABLE T ADD X INT DEFAULT :a", "ALTER TABLE T ADD X INT DEFAULT ?", {"a"}},
      {"CREATE OR REPLACE PROCEDURE :a", "CREATE OR REPLACE PROCEDURE ?", {"a"}},
      {"RECREATE OR ALTER PROCEDURE :a", "RECREATE OR ALTER PROCEDURE ?", {"a"}},
      {"CREATEPROCEDURE :a", "CREATEPROCEDURE ?", {"a"}},
      {"\"CREATE\" PROCEDURE :a", "\"CREATE\" PROCEDURE ?", {"a"}},
      {"/* CREATE PROCEDURE */ SELECT :a", "/* CREATE PROCEDURE */ SELECT ?", {"a"}},
      {"SELECT 1 FROM T WHERE 'CREATE PROCEDURE' = :a",
       "SELECT 1 FROM T WHERE 'CREATE PROCEDURE' = ?", {"a"}},
      {"EXECUTE PROCEDURE P :a", "EXECUTE PROCEDURE P ?", {"a"}},
      {"SELECT * FROM T -- CREATE PROCEDURE\r\nWHERE A = :a",
       "SELECT * FROM T -- CREATE PROCEDURE\r\nWHERE A = ?", {"a"}},
      // EXECUTE BLOCK: markers in its header, its own variables after its AS.
      {"EXECUTE BLOCK (ID INTEGER = :ID) RETURNS (N INTEGER) AS BEGIN N = :ID; SUSPEND; END",
       "EXECUTE BLOCK (ID INTEGER = ?) RETURNS (N INTEGER) AS BEGIN N = :ID; SUSPEND; END",
       {"ID"}},
      {"-- :c\r\nexecute/**/block (a int = :\"x y\", \"AS\" int = :b, class int = :c,"
       " b_as int = :AS) /* as */ -- as\r\nas begin :a; ? end",
       "-- :c\r\nexecute/**/block (a int = ?, \"AS\" int = ?, class int = ?, b_as int = ?)"
       " /* as */ -- as\r\nas begin :a; ? end", {"x y", "b", "c", "AS"}},
      {"EXECUTE BLOCK (S VARCHAR(9) = :S)As\r\nBEGIN :S; END",
       "EXECUTE BLOCK (S VARCHAR(9) = ?)As\r\nBEGIN :S; END", {"S"}},
      {"EXECUTE BLOCK (X INT = :X)", "EXECUTE BLOCK (X INT = ?)", {"X"}},  // no AS: all header
  };
  for (const auto& c : cases) {
    ScannedStatement r;
    ASSERT_NO_THROW(r = ScanStatement(c.in)) << c.in;
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.params, c.params) << c.in;
  }
}

// Nothing to replace: the text goes to the server as it is, with no markers.
TEST(ScanStatement, TextWithoutMarkersIsUnchanged) {
  const std::string cases[] = {
      // "--" comments hold no marker, quote or comment start.
      "SELECT 1 -- it's :x /* ?y\r\nFROM T\r\n",
      "SELECT 2--1 ---:x '\r\n",
      "SELECT 1 -- no break at the end: '",
      "SELECT 1 -- a */ :x\r\n",
      // PSQL definitions keep their ":name" variables for the server.
      "CREATE OR ALTER PROCEDURE P2 RETURNS (Y INTEGER) AS DECLARE I INTEGER = 3;\r\n"
      "BEGIN Y = :I; SUSPEND; END\r\n",
      "create procedure P (X INT) AS BEGIN :X; ? END",
      "Recreate Function F RETURNS INT AS BEGIN RETURN :\"a b\"; END",
      "ALTER TRIGGER T AS BEGIN NEW.ID = :x; END",
      "CREATE TRIGGER T FOR X BEFORE INSERT AS BEGIN :x; END",
      "RECREATE PACKAGE K AS BEGIN :x; END",
      " \t/* lead :x */ -- lead :y\r\nCREATE/**/OR\r\n-- :z\r\nALTER  PACKAGE\tBODY K AS :x",
      // An EXECUTE BLOCK's body keeps its variables.
      "EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE I INTEGER = 3; BEGIN N = :I; SUSPEND; END\r\n",
      "EXECUTE BLOCK AS BEGIN IF (:A = 'AS') THEN :A = 1; END",
  };
  for (const auto& in : cases) {
    ScannedStatement r;
    ASSERT_NO_THROW(r = ScanStatement(in)) << in;
    EXPECT_EQ(r.text, in);
    EXPECT_EQ(r.params, std::vector<std::string>{}) << in;
  }
}

TEST(ScanStatement, Errors) {
  const std::string comment = "SQL Parse Error:\r\n\r\nEOF in comment detected";
  const std::string string = "SQL Parse Error:\r\n\r\nEOF in string detected";
  const std::string name = "SQL Parse Error:\r\n\r\nParameter name expected";
  struct Case {
    std::string in;
    const std::string& message;
  } cases[] = {
      {"SELECT 1 /* never closed\r\n", comment},
      {"SELECT 1 /*", comment},
      {"SELECT 1 /* *", comment},
      {"SELECT 'never closed\r\n", string},
      {"SELECT \"never closed\r\n", string},
      {"SELECT 'a''\r\n", string},
      {"/* -- */ 'open\r\n", string},
      // PSQL definitions and EXECUTE BLOCK bodies are scanned for strings and comments.
      {"CREATE PROCEDURE P AS BEGIN X = 'open; END\r\n", string},
      {"CREATE PROCEDURE P AS BEGIN /* open END\r\n", comment},
      {"EXECUTE BLOCK AS BEGIN X = \"open; END\r\n", string},
      {"EXECUTE BLOCK AS BEGIN /* END\r\n", comment},
      {"EXECUTE BLOCK (X INTEGER = ?) AS BEGIN END\r\n", name},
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
