// The query cursor against a real server and the embedded engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbaccess/database.h"
#include "dbaccess/errors.h"
#include "dbaccess/query.h"
#include "dbaccess/session.h"
#include "support/error_text.h"
#include "support/fbtest.h"

namespace {

using dbtest::Session;
using dbaccess::TFieldType;
using fbtest::Where;

using rrdtest::MessageOf;

// Runs every test against the place named by its parameter. A test makes its database with Make
// and then a Session on it. The database is declared first, so it is destroyed last, after the
// session that uses it.
class QueryTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    // Only the server runs depend on a server being there; the embedded runs go ahead without this
    // requirement.
    if (GetParam() == Where::kServer) FBTEST_REQUIRE_SERVER();
  }

  // Gives the calling test a database of its own, filled by the setup script, so changes made in
  // one test cannot reach another. Tests of the older dialect pass 1.
  fbtest::TestDatabase Make(const std::string& setup, int dialect = 3) {
    fbtest::DatabaseOptions options;
    options.dialect = dialect;
    options.setupSql = setup;
    return fbtest::TestDatabase::Create(GetParam(), options);
  }
};

// The rows are chosen for several tests: ID 3 has a NULL name, and it is also the row that makes
// the divisor 3 - ID zero. The COMMIT makes the rows visible to the session opened afterwards.
const char kPeople[] =
    "CREATE TABLE PEOPLE (ID INTEGER NOT NULL, NAME VARCHAR(20));\n"
    "INSERT INTO PEOPLE VALUES (1, 'one');\n"
    "INSERT INTO PEOPLE VALUES (2, 'two');\n"
    "INSERT INTO PEOPLE VALUES (3, NULL);\n"
    "COMMIT;\n";

TEST_P(QueryTest, SelectStepsThroughRowsAndKeepsTheTransactionAfterClose) {
  auto db = Make(kPeople);
  Session s(db);
  s.database.Open();
  EXPECT_EQ(s.Rows("SELECT ID, NAME FROM PEOPLE ORDER BY ID"),
            (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", "two"}, {"3", "<null>"}}));
  // Read before Close, since closing the query drops its fields and the count falls to 0.
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"ID", "NAME"}));
  s.query.Close();
  EXPECT_EQ(s.query.FieldCount(), 0);
  EXPECT_TRUE(s.query.Eof());
  // Closing the query ends only the cursor. The transaction stays open until the connection is
  // closed two lines below.
  EXPECT_TRUE(s.transaction.Active());
  s.database.Close();
  EXPECT_FALSE(s.transaction.Active());
}

TEST_P(QueryTest, EmptyResultHasFieldsAndNoRow) {
  auto db = Make(kPeople);
  Session s(db);
  s.query.SetSQLText("SELECT ID, NAME FROM PEOPLE WHERE ID < 0");
  s.query.Open();  // opens the connection and starts the transaction itself
  EXPECT_TRUE(s.database.Connected());
  // The fields come from the description of the statement and not from a row, so both are there
  // although nothing matched.
  EXPECT_EQ(s.query.FieldCount(), 2);
  EXPECT_TRUE(s.query.Eof());
}

TEST_P(QueryTest, OneRowStaysReadableAfterTheLastNext) {
  auto db = Make(kPeople);
  Session s(db);
  s.query.SetSQLText("SELECT NAME FROM PEOPLE WHERE ID = 2");
  s.query.Open();
  ASSERT_FALSE(s.query.Eof());
  // Reaching the end sets Eof but leaves the last row's values in place, so a caller can still
  // read a single-row result after stepping past it.
  s.query.Next();
  EXPECT_TRUE(s.query.Eof());
  EXPECT_EQ(s.query.Fields(0).AsString(), "two");
  s.query.Next();  // at the end: nothing happens
  EXPECT_TRUE(s.query.Eof());
}

TEST_P(QueryTest, StatementsWithoutRowsRunOnceAndAreCommittedByClose) {
  auto db = Make(kPeople +
                 std::string("SET TERM ^ ;\n"
                             "CREATE PROCEDURE ADD_ONE (X INTEGER) RETURNS (Y INTEGER) AS\n"
                             "BEGIN INSERT INTO PEOPLE VALUES (:X, 'proc'); Y = X + 1; END^\n"
                             "SET TERM ; ^\nCOMMIT;\n"));
  {
    Session s(db);
    struct Case {
      const char* sql;
      std::uint64_t affected;
    };
    for (const Case& c : {Case{"INSERT INTO PEOPLE VALUES (10, 'ten')", 1},
                          Case{"UPDATE PEOPLE SET NAME = 'TWO' WHERE ID = 2", 1},
                          Case{"DELETE FROM PEOPLE WHERE ID = 1", 1},
                          Case{"UPDATE PEOPLE SET NAME = 'none' WHERE ID = -1", 0},
                          Case{"CREATE TABLE MORE (X INTEGER)", 0}}) {
      SCOPED_TRACE(c.sql);
      s.query.SetSQLText(c.sql);
      s.query.Open();
      EXPECT_EQ(s.query.FieldCount(), 0);
      EXPECT_TRUE(s.query.Eof());
      EXPECT_EQ(s.query.RowsAffected(), c.affected);
      s.query.Close();
    }
    // A procedure's outputs are its one row.
    s.query.SetSQLText("EXECUTE PROCEDURE ADD_ONE 20");
    s.query.Open();
    ASSERT_EQ(s.query.FieldCount(), 1);
    EXPECT_EQ(s.query.Fields(0).FieldName(), "Y");
    ASSERT_FALSE(s.query.Eof());
    EXPECT_EQ(s.query.Fields(0).AsString(), "21");
    s.query.Next();
    EXPECT_TRUE(s.query.Eof());
    s.query.Close();
    s.database.Close();
  }
  Session check(db);
  EXPECT_EQ(check.Rows("SELECT ID, NAME FROM PEOPLE ORDER BY ID"),
            (std::vector<std::vector<std::string>>{
                {"2", "TWO"}, {"3", "<null>"}, {"10", "ten"}, {"20", "proc"}}));
  EXPECT_EQ(check.Rows("SELECT COUNT(*) FROM MORE"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// A statement that ends the transaction leaves it ended on both client
// paths, with the query open and no rows; the retaining forms keep it.
TEST_P(QueryTest, CommitAndRollbackStatementsEndTheTransaction) {
  auto db = Make(kPeople);
  Session s(db);
  struct Case {
    const char* sql;
    bool activeAfter;
  } cases[] = {
      {"COMMIT", false},
      {"ROLLBACK", false},
      {"COMMIT RETAIN", true},
      {"ROLLBACK RETAIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    s.query.SetSQLText(c.sql);
    s.query.Open();
    EXPECT_TRUE(s.query.Active());
    EXPECT_TRUE(s.query.Eof());
    EXPECT_EQ(s.query.FieldCount(), 0);
    EXPECT_EQ(s.transaction.Active(), c.activeAfter);
    s.query.Close();
    if (s.transaction.Active()) s.transaction.Commit();
  }
  // The connection goes on with a transaction of its own.
  EXPECT_EQ(s.Rows("SELECT COUNT(*) FROM PEOPLE"), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_P(QueryTest, RefusedAndBrokenStatementsGiveTheirMessages) {
  auto db = Make(kPeople);
  Session s(db);
  struct Case {
    const char* sql;
    std::string message;
  } cases[] = {
      {"SET TRANSACTION", "Not permitted"},
      {"   \r\n\t ", "Empty SQL Statement"},
      {"SELECT 1 FROM RDB$DATABASE /* open", "SQL Parse Error:\r\n\r\nEOF in comment detected"},
      {"SELECT 'x FROM RDB$DATABASE", "SQL Parse Error:\r\n\r\nEOF in string detected"},
      {"SELECT ? FROM RDB$DATABASE", "SQL Parse Error:\r\n\r\nParameter name expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    s.query.SetSQLText(c.sql);
    EXPECT_EQ(MessageOf([&] { s.query.Open(); }), c.message);
    EXPECT_FALSE(s.query.Active());
  }
  s.query.SetSQLText("SELECT NOPE FROM PEOPLE");
  const std::string server = MessageOf([&] { s.query.Open(); });
  EXPECT_NE(server.find("Column unknown"), std::string::npos) << server;
  EXPECT_NE(server.find("\r\n"), std::string::npos) << server;
  EXPECT_NE(server.back(), '.');
}

TEST_P(QueryTest, MarkersAreBoundAsNullAndQuotedTextIsNoMarker) {
  auto db = Make(kPeople);
  Session s(db);
  // A marker is sent as NULL, and comparing with NULL is never true, so no row comes back although
  // the table has three.
  EXPECT_TRUE(s.Rows("SELECT * FROM PEOPLE WHERE ID = :ID").empty());
  // The same name may appear more than once and in different case, and each place still needs a
  // bound value.
  EXPECT_TRUE(s.Rows("SELECT * FROM PEOPLE WHERE ID = :ID OR ID = :id").empty());
  EXPECT_TRUE(s.Rows("SELECT * FROM PEOPLE WHERE ID = :\"my id\"").empty());
  // Colons inside a string literal or a block comment are not markers. If one were taken for a
  // marker, the statement sent would no longer be the one written.
  EXPECT_EQ(s.Rows("SELECT ':x', 'it''s', \"ID\" /* :y */ FROM PEOPLE WHERE ID = 1"),
            (std::vector<std::vector<std::string>>{{":x", "it's", "1"}}));
  const char withNul[] = "SELECT ID FROM PEOPLE WHERE ID = 1\nORDER BY ID\0 garbage";
  // Subtracting 1 drops only the terminator that the compiler adds and keeps the NUL in the
  // middle. The statement has to end at that NUL, as the text after it would be a syntax error.
  EXPECT_EQ(s.Rows(std::string(withNul, sizeof withNul - 1)),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

// Comments, PSQL definitions and EXECUTE BLOCK as Firebird users write them;
// the markers still go as NULL.
TEST_P(QueryTest, CommentsPsqlAndExecuteBlockReachTheServerAsWritten) {
  auto db = Make(kPeople);
  {
    Session s(db);
    struct Case {
      const char* sql;
      std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"SELECT 1 AS P FROM RDB$DATABASE -- it's here\nWHERE 1=1", {{"1"}}},
        {"SELECT ID FROM PEOPLE -- note: see :ID, \"it's\" /* ?\nWHERE ID = 2 --:x", {{"2"}}},
        {"-- lead: it's\r\nSELECT ID FROM PEOPLE WHERE ID = :ID --:x\rOR ID = 3", {{"3"}}},
        {"EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE I INTEGER = 3;"
         " BEGIN N = :I; SUSPEND; END",
         {{"3"}}},
        // The header's :ID is a marker (NULL); the body's is the block's own.
        {"execute block (ID INTEGER = :ID, \"as\" VARCHAR(5) = :\"as\") RETURNS (N INTEGER, T"
         " VARCHAR(5)) -- as: 'header'\nAS BEGIN N = COALESCE(:ID, -1); T = COALESCE(:\"as\","
         " 'none'); SUSPEND; END",
         {{"-1", "none"}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      std::vector<std::vector<std::string>> rows;
      EXPECT_NO_THROW(rows = s.Rows(c.sql));
      EXPECT_EQ(rows, c.rows);
    }
    for (const char* sql :
         {"CREATE OR ALTER PROCEDURE P2 RETURNS (Y INTEGER) AS\n"
          "  DECLARE I INTEGER = 5; -- it's :I, /* not closed\n"
          "BEGIN Y = :I; SUSPEND; END",
          "/* lead */ RECREATE FUNCTION TWICE (X INTEGER) RETURNS INTEGER AS\n"
          "BEGIN RETURN :X * 2; END",
          "create trigger PEOPLE_BI for PEOPLE before insert as\n"
          "begin new.NAME = coalesce(new.NAME, 'id ' || :new.ID); end"}) {
      SCOPED_TRACE(sql);
      s.query.SetSQLText(sql);
      EXPECT_NO_THROW(s.query.Open());
      s.query.Close();
    }
    s.database.Close();
  }
  Session check(db);
  EXPECT_EQ(check.Rows("SELECT Y, TWICE(Y) FROM P2"),
            (std::vector<std::vector<std::string>>{{"5", "10"}}));
  check.query.SetSQLText("INSERT INTO PEOPLE (ID) VALUES (4)");
  check.query.Open();
  EXPECT_EQ(check.Rows("SELECT NAME FROM PEOPLE WHERE ID = 4"),
            (std::vector<std::vector<std::string>>{{"id 4"}}));
}

TEST_P(QueryTest, ColumnNamesAreMadeUnique) {
  auto db = Make(kPeople);
  Session s(db);
  const std::string a31(31, 'A');
  // Names are compared without regard to case, and a repeated one gets the first free number. ID
  // gives ID, ID1 and ID2, so the later "id" becomes id3, and A after "a" becomes A1. A name
  // already 31 characters long is cut to 30 before its digit is added, so that it does not grow.
  s.Rows("SELECT ID, ID, ID, 1 AS \"a\", 2 AS A, 3 AS " + a31 + ", 4 AS " + a31 +
         ", NAME AS \"name\", ID AS \"id\" FROM PEOPLE");
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"ID", "ID1", "ID2", "a", "A1", a31,
                                                 std::string(30, 'A') + "1", "name", "id3"}));
}

TEST_P(QueryTest, DialectOneNamesUpperCaseEveryLetter) {
  auto db = Make("CREATE TABLE T (X INTEGER); COMMIT;", 1);
  Session s(db);
  s.database.Open();
  // Fatal, because on a dialect 3 connection the names below would prove nothing about dialect 1.
  ASSERT_EQ(s.database.SQLDialect(), 1);
  s.Rows("SELECT X, X AS x FROM T");
  EXPECT_EQ(s.Names(), (std::vector<std::string>{"X", "X1"}));
}

// Gathers the four properties of a field so that a single comparison checks them together; the
// defaulted operator== compares every member.
struct Kind {
  TFieldType type;
  int size;
  int precision;
  bool fixedChar;
  bool operator==(const Kind&) const = default;
};

// Lets GoogleTest print both sides of a failed comparison. The type appears as its number.
std::ostream& operator<<(std::ostream& out, const Kind& k) {
  return out << "{type " << static_cast<int>(k.type) << ", size " << k.size << ", precision "
             << k.precision << ", fixed " << k.fixedChar << "}";
}

// Holds one column of each kind. Fixed-point columns with 2 or 4 decimals become ftBCD, with the
// decimals as size and the digits as precision: NUMERIC(9,2) gives size 2, precision 9. Those with
// 5 or 6 decimals become ftFloat. Strings report their declared length, and only CHAR is marked as
// fixed.
TEST_P(QueryTest, EveryColumnTypeGetsItsKind) {
  auto db = Make(
      "CREATE TABLE K (VC VARCHAR(7), CH CHAR(10), DP DOUBLE PRECISION, FL FLOAT, I INTEGER,"
      " N92 NUMERIC(9,2), N95 NUMERIC(9,5), SI SMALLINT, N42 NUMERIC(4,2), TS TIMESTAMP,"
      " BT BLOB SUB_TYPE 1, BB BLOB SUB_TYPE 0, BX BLOB SUB_TYPE -1, TM TIME, DT DATE, BI BIGINT,"
      " N184 NUMERIC(18,4), N186 NUMERIC(18,6), ARR INTEGER[3], AFTER_ARR INTEGER, BO BOOLEAN);\n"
      "INSERT INTO K (I, AFTER_ARR) VALUES (1, 77);\nCOMMIT;\n");
  Session s(db);
  s.query.SetSQLText("SELECT * FROM K");
  s.query.Open();
  // Follows the column order of the table with ARR left out, so the 21 columns give 20 fields.
  const std::vector<std::pair<std::string, Kind>> expected = {
      {"VC", {TFieldType::ftString, 7, 0, false}},    {"CH", {TFieldType::ftString, 10, 0, true}},
      {"DP", {TFieldType::ftFloat, 0, 0, false}},     {"FL", {TFieldType::ftFloat, 0, 0, false}},
      {"I", {TFieldType::ftInteger, 0, 0, false}},    {"N92", {TFieldType::ftBCD, 2, 9, false}},
      {"N95", {TFieldType::ftFloat, 0, 0, false}},    {"SI", {TFieldType::ftSmallint, 0, 0, false}},
      {"N42", {TFieldType::ftBCD, 2, 4, false}},      {"TS", {TFieldType::ftDateTime, 0, 0, false}},
      {"BT", {TFieldType::ftMemo, 8, 0, false}},      {"BB", {TFieldType::ftBlob, 8, 0, false}},
      {"BX", {TFieldType::ftBlob, 8, 0, false}},      {"TM", {TFieldType::ftTime, 0, 0, false}},
      {"DT", {TFieldType::ftDate, 0, 0, false}},      {"BI", {TFieldType::ftLargeint, 0, 0, false}},
      {"N184", {TFieldType::ftBCD, 4, 18, false}},    {"N186", {TFieldType::ftFloat, 0, 0, false}},
      {"AFTER_ARR", {TFieldType::ftInteger, 0, 0, false}},
      {"BO", {TFieldType::ftBoolean, 0, 0, false}},
  };
  // Fatal, because the loop indexes the expected list by field number.
  ASSERT_EQ(s.query.FieldCount(), static_cast<int>(expected.size()));  // the array has no field
  for (int i = 0; i < s.query.FieldCount(); ++i) {
    const dbaccess::TField& f = s.query.Fields(i);
    SCOPED_TRACE(f.FieldName());
    EXPECT_EQ(f.FieldName(), expected[static_cast<std::size_t>(i)].first);
    EXPECT_EQ((Kind{f.DataType(), f.Size(), f.Precision(), f.FixedChar()}),
              expected[static_cast<std::size_t>(i)].second);
  }
  EXPECT_EQ(s.query.Fields(4).AsString(), "1");
  // Field 18 is AFTER_ARR, the column right behind the array. Reading 77 shows that leaving out
  // the array does not shift later values onto the wrong fields.
  EXPECT_EQ(s.query.Fields(18).AsString(), "77");
}

TEST_P(QueryTest, DialectOneDatesAreTimestampsAndWideNumericsAreDoubles) {
  auto db = Make("CREATE TABLE K (D DATE, N NUMERIC(15,2)); INSERT INTO K VALUES ('2024-03-01', 12.5); COMMIT;", 1);
  Session s(db);
  s.query.SetSQLText("SELECT D, N FROM K");
  s.query.Open();
  EXPECT_EQ(s.query.Fields(0).DataType(), TFieldType::ftDateTime);
  // Dialect 1 stores a NUMERIC of more than 9 digits as a double. In dialect 3 the wide
  // NUMERIC(18,4) of the test above is an exact number and becomes ftBCD.
  EXPECT_EQ(s.query.Fields(1).DataType(), TFieldType::ftFloat);
  // The text is not padded to the two declared decimals.
  EXPECT_EQ(s.query.Fields(1).AsString(), "12.5");
}

// In dialect 1 every literal with a decimal point is a double with a
// positive "scale", written in full; a NUMERIC held as a double keeps its
// rounding to the declared decimals.
TEST_P(QueryTest, DialectOneLiteralsAreWrittenInFullAndNumericsRounded) {
  auto db = Make("CREATE TABLE K (N NUMERIC(15,2)); INSERT INTO K VALUES (1234.567);"
                 " INSERT INTO K VALUES (-0.125); COMMIT;", 1);
  Session s(db);
  // The stored 1234.567 is shown as 1234.57. The value -0.125 is held exactly by a double, so it
  // is a true tie, and it goes away from zero to -0.13.
  EXPECT_EQ(s.Rows("SELECT 1.5, 0.25, 1234.5, N FROM K ORDER BY N"),
            (std::vector<std::vector<std::string>>{{"1.5", "0.25", "1234.5", "-0.13"},
                                                   {"1.5", "0.25", "1234.5", "1234.57"}}));
}

// Locking and updatable selects must still be treated as statements that return rows, not as ones
// that are merely executed.
TEST_P(QueryTest, SelectForUpdateGivesItsRows) {
  auto db = Make(kPeople);
  Session s(db);
  EXPECT_EQ(s.Rows("SELECT ID FROM PEOPLE WHERE ID < 3 ORDER BY ID WITH LOCK"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  EXPECT_EQ(s.Rows("SELECT ID FROM PEOPLE WHERE ID = 3 FOR UPDATE"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_P(QueryTest, FailingFetchClosesTheCursorAndRaisesTheServerText) {
  auto db = Make(kPeople);
  Session s(db);
  // The divisor is 3 - ID, so the rows with ID 1 and 2 give 6 / 2 = 3 and 6 / 1 = 6, and the row
  // with ID 3 divides by zero.
  s.query.SetSQLText("SELECT 6 / (3 - ID) FROM PEOPLE");
  s.query.Open();
  EXPECT_EQ(s.query.Fields(0).AsString(), "3");
  s.query.Next();
  // Reading this row raises nothing, so the failing row has not been fetched ahead. The error
  // belongs to the Next that reaches it.
  EXPECT_EQ(s.query.Fields(0).AsString(), "6");
  const std::string message = MessageOf([&] { s.query.Next(); });
  EXPECT_NE(message.find("Integer divide by zero"), std::string::npos) << message;
  s.query.Close();  // after a failed fetch only Close is meaningful, and it succeeds
  // The failed fetch costs only the cursor; the transaction lives on and the query can be used
  // again.
  EXPECT_TRUE(s.transaction.Active());
  // The connection is still good for the next statement.
  EXPECT_EQ(s.Rows("SELECT COUNT(*) FROM PEOPLE"), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_P(QueryTest, ReleasingTheTransactionFirstLeavesNothingBehind) {
  auto db = Make(kPeople);
  {
    // The export's release order: transaction, then query, then connection.
    auto database = std::make_unique<dbaccess::TIBDatabase>();
    // Held by pointers so that the test can choose the order of destruction. The three objects are
    // linked by plain pointers, and each must cope with a partner that is destroyed before it.
    auto query = std::make_unique<dbaccess::TIBQuery>();
    auto transaction = std::make_unique<dbaccess::TIBTransaction>();
    transaction->SetDefaultDatabase(database.get());
    database->SetDefaultTransaction(transaction.get());
    query->SetDatabase(database.get());
    query->SetTransaction(transaction.get());
    database->SetDatabaseName(db.Name());
    database->SetParams(db.Params());
    query->SetSQLText("INSERT INTO PEOPLE VALUES (4, 'four')");
    // The insert is still uncommitted here, and the query stays open while its transaction is
    // destroyed.
    query->Open();
    transaction.reset();  // commits
    query.reset();
    database.reset();
  }
  Session check(db);
  // Finding the row from a new connection shows that destroying the transaction committed the
  // insert and did not roll it back.
  EXPECT_EQ(check.Rows("SELECT NAME FROM PEOPLE WHERE ID = 4"),
            (std::vector<std::vector<std::string>>{{"four"}}));
  // A connection left behind by the block above would raise this count. It is checked for the
  // server runs only.
  if (GetParam() == Where::kServer) {
    EXPECT_EQ(db.OtherAttachments(), 1);  // `check` only
  }
}

// A procedure changed by another connection between the prepare and the
// execute. The prepared request runs as it was prepared, once, even when the
// procedure was dropped. Once this connection has loaded the changed
// procedure (here through a second statement of its own) and its inputs no
// longer fit, the server refuses the old request before any of it runs: it
// is prepared anew and runs once, as changed. A request that failed after
// its body began (a changed output message, a changed procedure it calls) is
// not run again, and its own message is raised (the output case ran the
// changed body before the server found the message did not fit). The log row is written in an
// autonomous transaction: it stays whatever the statement's end.
// A new database made with `setup`: its name and login lines.
using FreshDatabase =
    std::function<std::pair<std::string, std::vector<std::string>>(const std::string& setup)>;

void ExpectAChangedProcedureRunsOnce(const FreshDatabase& fresh) {
  const std::string setup =
      "CREATE SEQUENCE S;\n"
      "CREATE TABLE LOG (WHAT VARCHAR(3));\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE INNER_P AS BEGIN END^\n"
      "CREATE PROCEDURE P RETURNS (N INTEGER) AS BEGIN\n"
      "  N = GEN_ID(S, 1);\n"
      "  IN AUTONOMOUS TRANSACTION DO INSERT INTO LOG VALUES ('old');\n"
      "  EXECUTE PROCEDURE INNER_P;\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n";
  const std::string newBody =
      " AS BEGIN N = GEN_ID(S, 1); IN AUTONOMOUS TRANSACTION DO INSERT INTO LOG VALUES ('new'); END";
  const std::string kRan = MessageOf([] {});
  struct Case {
    const char* what;
    std::string ddl;
    bool loadedHere;
    std::string message;
    const char* logged;
  } cases[] = {
      {"the body changed", "ALTER PROCEDURE P RETURNS (N INTEGER)" + newBody, false, kRan, "old"},
      {"dropped", "DROP PROCEDURE P", false, kRan, "old"},
      {"the inputs changed", "ALTER PROCEDURE P (X INTEGER = 5) RETURNS (N INTEGER)" + newBody,
       false, kRan, "old"},
      {"the inputs changed and loaded here",
       "ALTER PROCEDURE P (X INTEGER = 5) RETURNS (N INTEGER)" + newBody, true, kRan, "new"},
      {"the outputs changed and loaded here",
       "ALTER PROCEDURE P RETURNS (N INTEGER, M INTEGER)" + newBody, true,
       "message length error (encountered 8, expected 16)", "new"},
      // Outputs that no longer fit are found before the body runs when the
      // inputs changed too; a renamed output fits, and the request is
      // prepared anew and runs once.
      {"the inputs and outputs changed and loaded here",
       "ALTER PROCEDURE P (X INTEGER = 5) RETURNS (N INTEGER, M INTEGER)" + newBody, true,
       "invalid request BLR at offset 19\r\nOutput parameter mismatch for procedure P", nullptr},
      {"the inputs changed and the output renamed, loaded here",
       "ALTER PROCEDURE P (X INTEGER = 5) RETURNS (K INTEGER)" +
           std::string(" AS BEGIN K = GEN_ID(S, 1); IN AUTONOMOUS TRANSACTION DO INSERT INTO LOG VALUES ('new'); END"),
       true, kRan, "new"},
      {"a procedure it calls changed and loaded here",
       "ALTER PROCEDURE INNER_P (X INTEGER = 1) AS BEGIN END", true,
       "request synchronization error\r\nAt procedure 'P' line: 4, col: 3", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [name, params] = fresh(setup);
    {
      Session s(name, params);
      s.query.SetSQLText("EXECUTE PROCEDURE P");
      s.query.Prepare();
      {
        Session other(name, params);
        other.Open(c.ddl);
        other.transaction.Commit();
      }
      if (c.loadedHere) {
        dbaccess::TIBQuery again;
        again.SetDatabase(&s.database);
        again.SetTransaction(&s.transaction);
        again.SetSQLText("EXECUTE PROCEDURE P");
        // Its own prepare may fail; what it loaded stays with the connection.
        MessageOf([&] { again.Prepare(); });
      }
      EXPECT_EQ(MessageOf([&] { s.query.Open(); }), c.message);
      s.query.Close();
      if (s.transaction.Active()) s.transaction.Commit();
    }
    Session check(name, params);
    if (c.logged == nullptr) {
      EXPECT_EQ(check.Rows("SELECT GEN_ID(S, 0), COUNT(*) FROM LOG"),
                (std::vector<std::vector<std::string>>{{"0", "0"}}));
      continue;
    }
    EXPECT_EQ(check.Rows("SELECT GEN_ID(S, 0), WHAT FROM LOG"),
              (std::vector<std::vector<std::string>>{{"1", c.logged}}));
  }
}

TEST_P(QueryTest, AProcedureChangedAfterThePrepareRunsOnce) {
  std::vector<fbtest::TestDatabase> made;
  ExpectAChangedProcedureRunsOnce([&](const std::string& setup) {
    made.push_back(Make(setup));
    return std::make_pair(made.back().Name(), made.back().Params());
  });
}

// A procedure with input markers whose inputs another connection changed,
// loaded here after the prepare: the server finds that the request's input
// message no longer fits before the body runs, and gives a message length
// error, which also comes from an output message found not to fit after the
// body ran. So it is not retried: the call fails with the server's message
// and nothing ran. The statement prepared again binds the same values (a
// text for a BLOB marker through a new blob) and runs once.
void ExpectAChangedProcedureWithMarkersRunsAtMostOnce(const FreshDatabase& fresh) {
  const auto [name, params] = fresh(
      "CREATE SEQUENCE S;\n"
      "CREATE TABLE LOG (N INTEGER, B BLOB SUB_TYPE TEXT, V VARCHAR(10));\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE P (B BLOB SUB_TYPE TEXT, V VARCHAR(10)) RETURNS (N INTEGER) AS BEGIN\n"
      "  N = GEN_ID(S, 1);\n"
      "  IN AUTONOMOUS TRANSACTION DO INSERT INTO LOG VALUES (:N, :B, :V);\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n");
  const std::string big = std::string(40000, 'b') + "end";
  {
    Session s(name, params);
    dbaccess::ParamValue blob, text;
    blob.kind = text.kind = dbaccess::ParamValue::Kind::kText;
    blob.name = "B";
    blob.bytes = big;
    text.name = "V";
    text.bytes = "v";
    const std::string sql = "EXECUTE PROCEDURE P(:B, :V)";
    s.query.SetSQLText(sql);
    s.query.SetParams(std::vector<dbaccess::ParamValue>{blob, text});
    s.query.Prepare();
    {
      Session other(name, params);
      other.Open("ALTER PROCEDURE P (B BLOB SUB_TYPE TEXT, V VARCHAR(10), X INTEGER = 5) "
                 "RETURNS (N INTEGER) AS BEGIN N = GEN_ID(S, 1); IN AUTONOMOUS TRANSACTION DO "
                 "INSERT INTO LOG VALUES (:N + :X * 100, :B, :V); END");
      other.transaction.Commit();
    }
    {
      dbaccess::TIBQuery again;
      again.SetDatabase(&s.database);
      again.SetTransaction(&s.transaction);
      again.SetSQLText("EXECUTE PROCEDURE P(NULL, NULL)");
      MessageOf([&] { again.Prepare(); });
    }
    EXPECT_EQ(MessageOf([&] { s.query.Open(); }), "message length error (encountered 24, expected 30)");
    s.query.Close();
    {
      Session look(name, params);
      EXPECT_EQ(look.Rows("SELECT GEN_ID(S, 0), COUNT(*) FROM LOG"),
                (std::vector<std::vector<std::string>>{{"0", "0"}}));
    }
    s.query.SetSQLText(sql);
    s.query.Open();
    ASSERT_EQ(s.query.FieldCount(), 1);
    ASSERT_FALSE(s.query.Eof());
    EXPECT_EQ(s.query.Fields(0).AsString(), "1");
    s.query.Close();
    s.transaction.Commit();
  }
  Session check(name, params);
  EXPECT_EQ(check.Rows("SELECT GEN_ID(S, 0), N, OCTET_LENGTH(B), CAST(RIGHT(B, 4) AS VARCHAR(4)), V FROM LOG"),
            (std::vector<std::vector<std::string>>{{"1", "501", "40003", "bend", "v"}}));
}

TEST_P(QueryTest, AProcedureWithMarkersChangedAfterThePrepareRunsAtMostOnce) {
  std::vector<fbtest::TestDatabase> made;
  ExpectAChangedProcedureWithMarkersRunsAtMostOnce([&](const std::string& setup) {
    made.push_back(Make(setup));
    return std::make_pair(made.back().Name(), made.back().Params());
  });
}

// The same on a Firebird 4 server, through this machine's client: `expect`
// given a maker of new databases there, which are removed after it.
void OnFirebird4(const std::function<void(const FreshDatabase&)>& expect) {
  const fbtest::ServerInfo* server = fbtest::Firebird4Server();
  if (server == nullptr) GTEST_SKIP() << "RRD_FB4_PORT is not set: no Firebird 4 server for this run";
  std::vector<std::string> files;
  expect([&](const std::string& setup) {
    const std::string path = server->dir + "/changed-" + std::to_string(::getpid()) + "-" +
                             std::to_string(files.size()) + ".fdb";
    const std::string name = server->host + "/" + std::to_string(server->port) + ":" + path;
    const std::string script = path + ".sql";
    files.push_back(path);
    files.push_back(script);
    std::ofstream(script, std::ios::binary) << "CREATE DATABASE '" << name << "';\n" << setup;
    const fbtest::ProcessResult made = fbtest::Run(
        {"isql-fb", "-q", "-b", "-i", script}, {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + server->password});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return std::make_pair(name, std::vector<std::string>{"user_name=SYSDBA",
                                                         "password=" + server->password});
  });
  for (const std::string& file : files) std::remove(file.c_str());
}

TEST(QueryFirebird4Test, AProcedureChangedAfterThePrepareRunsOnce) {
  OnFirebird4(ExpectAChangedProcedureRunsOnce);
}

TEST(QueryFirebird4Test, AProcedureWithMarkersChangedAfterThePrepareRunsAtMostOnce) {
  OnFirebird4(ExpectAChangedProcedureWithMarkersRunsAtMostOnce);
}

// Registers each test twice, once per place, and WhereName supplies the ending of the test name
// that tells the two runs apart.
INSTANTIATE_TEST_SUITE_P(Both, QueryTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

}  // namespace
