// Value text of every column kind, for values the real server returns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/errors.h"
#include "dbaccess/query.h"
#include "dbaccess/value_text.h"
#include "dbaccess/session.h"
#include "support/fbtest.h"

namespace {

using dbaccess::TFieldType;
using fbtest::Where;

// Each test gets a database of its own, on a server or embedded, and asks what one expression or
// stored row reads back as. Text() swaps the separators in for one query, selects the expression
// from the one-row RDB$DATABASE and renders the field: date and time kinds by AsDateTime() and
// AppendDateTime(), the rest by AsString(). DateTimeOf() stops at the raw number. Tests that need
// stored rows write and commit them through db_ first and then open a session to read them.
class ValuesTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    // Checked before anything is created; the embedded run needs no server.
    if (GetParam() == Where::kServer) FBTEST_REQUIRE_SERVER();
    fbtest::DatabaseOptions options;
    options.setupSql =
        "CREATE TABLE V (ID INTEGER, SI SMALLINT, I INTEGER, BI BIGINT, N92 NUMERIC(9,2),"
        " N184 NUMERIC(18,4), N182 NUMERIC(18,2), N186 NUMERIC(18,6), N95 NUMERIC(9,5),"
        " DP DOUBLE PRECISION, FL FLOAT, CH CHAR(5), VC VARCHAR(5), VO VARCHAR(5) CHARACTER SET OCTETS,"
        " D DATE, T TIME, TS TIMESTAMP, BT BLOB SUB_TYPE 1, BB BLOB SUB_TYPE 0,"
        " CU CHAR(3) CHARACTER SET UTF8);\n"
        "COMMIT;\n";
    db_.emplace(fbtest::TestDatabase::Create(GetParam(), options));
  }

  // The text of one expression, cast into one column kind, with the given separators.
  std::string Text(const std::string& expression, char decimal = ',', char time = ':') {
    // Starts from the current settings, so only the two separators differ from what other code
    // sees.
    dbaccess::Config config = dbaccess::CurrentConfig();
    config.decimalSeparator = decimal;
    config.timeSeparator = time;
    // Declared before the session and therefore destroyed after it: the changed settings hold for
    // the session's whole life.
    fbtest::ScopedConfig scoped(config);
    dbtest::Session s(*db_);
    // The field belongs to a query of the session, so s has to live until the text has been built.
    const dbaccess::TField& f = s.Open("SELECT " + expression + " FROM RDB$DATABASE").Fields(0);
    std::string scratch;
    switch (f.DataType()) {
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime: {
        const double v = f.AsDateTime();
        // AsDateTime() gives 0.0 for a null, for 1899-12-30 and for midnight alike. The marker
        // keeps that visible, which is why the table expects "<0.0>" for CAST(NULL AS DATE) and
        // not "<null>".
        if (v == 0.0) return "<0.0>";
        std::string out;
        // The time separator is handed over as an argument here, while AsString() below gets none
        // and depends on the scoped settings.
        dbaccess::text::AppendDateTime(out, v,
                                       f.DataType() == TFieldType::ftDate ? dbaccess::text::DatePattern::Date
                                       : f.DataType() == TFieldType::ftTime ? dbaccess::text::DatePattern::Time
                                                                            : dbaccess::text::DatePattern::DateTime,
                                       time);
        return out;
      }
      default:
        // The text is copied into a string of its own before scratch goes out of scope.
        return f.IsNull() ? "<null>" : std::string(f.AsString(scratch));
    }
  }

  double DateTimeOf(const std::string& expression) {
    dbtest::Session s(*db_);
    return s.Open("SELECT " + expression + " FROM RDB$DATABASE").Fields(0).AsDateTime();
  }

  // Empty until SetUp() fills it, since the kind of database depends on the test parameter. The
  // helpers dereference it unchecked.
  std::optional<fbtest::TestDatabase> db_;
};

struct Case {
  const char* expression;
  // "<null>" and "<0.0>" are markers made by Text(), not texts of the library.
  const char* text;  // with "," and ":"
};

TEST_P(ValuesTest, EveryKindGivesItsText) {
  // The rows pin the rounding rules. Doubles keep 15 significant digits: 1234567890123456 gives
  // 1,23456789012346E15, and 999999999999999 is still plain while 1e15 turns to 1E15. Small values
  // switch between 0,0001 and 1E-5. NUMERIC(18,4) keeps all 19 digits at both ends of its range,
  // but NUMERIC(18,6) is cut to 15, so 1234567890.123456 ends in ,12346. A FLOAT shows its widened
  // value. Fractions of a second are dropped, so 00:00:00.5 counts as zero.
  const Case cases[] = {
      {"CAST(-32768 AS SMALLINT)", "-32768"},
      {"CAST(-9223372036854775808 AS BIGINT)", "-9223372036854775808"},
      {"CAST(0 AS INTEGER)", "0"},
      {"CAST(-2147483648 AS INTEGER)", "-2147483648"},
      {"CAST(12.50 AS NUMERIC(9,2))", "12,5"},
      {"CAST(100.00 AS NUMERIC(9,2))", "100"},
      {"CAST(-0.05 AS NUMERIC(9,2))", "-0,05"},
      {"CAST(0.00 AS NUMERIC(9,2))", "0"},
      {"CAST(922337203685477.5807 AS NUMERIC(18,4))", "922337203685477,5807"},
      {"CAST(-922337203685477.5808 AS NUMERIC(18,4))", "-922337203685477,5808"},
      {"CAST(1.25 AS NUMERIC(4,2))", "1,25"},
      {"CAST(0.1 AS DOUBLE PRECISION)", "0,1"},
      {"CAST(1 AS DOUBLE PRECISION) / 3", "0,333333333333333"},
      {"CAST(2 AS DOUBLE PRECISION) / 3", "0,666666666666667"},
      {"CAST(1e20 AS DOUBLE PRECISION)", "1E20"},
      {"CAST(1.5e-7 AS DOUBLE PRECISION)", "1,5E-7"},
      {"CAST(1e15 AS DOUBLE PRECISION)", "1E15"},
      {"CAST(999999999999999 AS DOUBLE PRECISION)", "999999999999999"},
      {"CAST(1234567890123456 AS DOUBLE PRECISION)", "1,23456789012346E15"},
      {"CAST(0.0001 AS DOUBLE PRECISION)", "0,0001"},
      {"CAST(0.00001 AS DOUBLE PRECISION)", "1E-5"},
      {"CAST(-2.5 AS DOUBLE PRECISION)", "-2,5"},
      {"-CAST(0 AS DOUBLE PRECISION)", "0"},
      // Floating literals: doubles with a positive "scale" that rounds nothing.
      {"1.5e3", "1500"},
      {"2.5e5", "250000"},
      {"1.5e0", "1,5"},
      {"-0.0e0", "0"},
      {"1e-5", "1E-5"},
      {"CAST(0.1 AS FLOAT)", "0,100000001490116"},
      {"CAST(3.14 AS FLOAT)", "3,14000010490417"},
      {"CAST(0.000001 AS NUMERIC(18,6))", "1E-6"},
      {"CAST(-1.5 AS NUMERIC(18,6))", "-1,5"},
      {"CAST(1234567890.123456 AS NUMERIC(18,6))", "1234567890,12346"},
      {"CAST(1234.56789 AS NUMERIC(9,5))", "1234,56789"},
      {"CAST('ab' AS CHAR(5))", "ab   "},
      {"CAST('ab' AS VARCHAR(5))", "ab"},
      {"CAST('' AS VARCHAR(5))", ""},
      {"CAST(x'610062' AS VARCHAR(5) CHARACTER SET OCTETS)", "a"},
      {"CAST('2024-03-05' AS DATE)", "05.03.2024"},
      {"CAST('1899-12-29' AS DATE)", "29.12.1899"},
      {"CAST('0001-01-01' AS DATE)", "01.01.0001"},
      {"CAST('9999-12-31' AS DATE)", "31.12.9999"},
      {"CAST('1899-12-30' AS DATE)", "<0.0>"},
      {"CAST('07:04:09.9999' AS TIME)", "07:04:09"},
      {"CAST('00:00:00' AS TIME)", "<0.0>"},
      {"CAST('00:00:00.5' AS TIME)", "<0.0>"},
      {"CAST('2024-03-01 14:05:09' AS TIMESTAMP)", "01.03.2024 14:05:09"},
      {"CAST('1899-12-29 06:00:00' AS TIMESTAMP)", "29.12.1899 06:00:00"},
      {"CAST('1899-12-30 00:00:00' AS TIMESTAMP)", "<0.0>"},
      {"CAST(NULL AS INTEGER)", "<null>"},
      {"CAST(NULL AS VARCHAR(3))", "<null>"},
      {"CAST(NULL AS BLOB SUB_TYPE 1)", "<null>"},
      {"CAST(NULL AS DATE)", "<0.0>"},
      {"CAST(NULL AS TIME)", "<0.0>"},
      {"CAST(NULL AS TIMESTAMP)", "<0.0>"},
      {"CAST('text blob' AS BLOB SUB_TYPE 1)", "text blob"},
      {"CAST('' AS BLOB SUB_TYPE 1)", ""},
      {"TRUE", "true"},
      {"1 > 2", "false"},
      {"CAST(NULL AS BOOLEAN)", "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Text(c.expression), c.text);
  }
}

TEST_P(ValuesTest, BooleanParameterBindsNull) {
  // Committed before the session below connects, so that its statements can name the new column.
  db_->RunSql("ALTER TABLE V ADD BO BOOLEAN;\nCOMMIT;\n");
  dbtest::Session s(*db_);
  // :B is never given a value, and the row read back shows that it went in as null.
  s.Open("INSERT INTO V (ID, BO) VALUES (3, :B)");
  EXPECT_EQ(s.Rows("SELECT ID, BO FROM V"), (std::vector<std::vector<std::string>>{{"3", "<null>"}}));
}

TEST_P(ValuesTest, SeparatorsComeFromTheSettings) {
  EXPECT_EQ(Text("CAST(12.50 AS NUMERIC(9,2))", '.'), "12.5");
  EXPECT_EQ(Text("CAST(1.5e-7 AS DOUBLE PRECISION)", '.'), "1.5E-7");
  EXPECT_EQ(Text("CAST('07:04:09' AS TIME)", '.', '.'), "07.04.09");
  // A zero character as separator means none at all: the digits close up, here to 070409 and below
  // from 12.5 to 125.
  EXPECT_EQ(Text("CAST('07:04:09' AS TIME)", '.', '\0'), "070409");
  EXPECT_EQ(Text("CAST(12.50 AS NUMERIC(9,2))", '\0'), "125");
}

TEST_P(ValuesTest, DateTimeValuesCountDaysFrom1899) {
  // Day 0 is 1899-12-30, and the time of day is the fraction.
  EXPECT_EQ(DateTimeOf("CAST('2024-03-05' AS DATE)"), 45356.0);
  EXPECT_EQ(DateTimeOf("CAST('0001-01-01' AS DATE)"), -693593.0);
  EXPECT_EQ(DateTimeOf("CAST('9999-12-31' AS DATE)"), 2958465.0);
  EXPECT_EQ(DateTimeOf("CAST('06:00:00' AS TIME)"), 0.25);
  // 7 * 3600 + 4 * 60 + 9 = 25449 whole seconds; the .9999 is gone before the division.
  EXPECT_EQ(DateTimeOf("CAST('07:04:09.9999' AS TIME)"), 25449.0 / 86400.0);
  // Before day 0 the fraction grows away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25, not
  // -0.75.
  EXPECT_EQ(DateTimeOf("CAST('1899-12-29 06:00:00' AS TIMESTAMP)"), -1.25);
}

TEST_P(ValuesTest, OutOfRangeFixedPointFailsTheFetch) {
  try {
    // As NUMERIC(18,2) this is 10^17 and fits 64 bits. It is still refused, being larger than
    // 922337203685477.5807, the largest 64-bit value with four decimals.
    Text("CAST(1000000000000000.00 AS NUMERIC(18,2))");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid data conversion");
  }
}

// The cross join yields 100 * 100 rows, and LIST with an empty delimiter joins their ten digits
// into 100000 bytes.
TEST_P(ValuesTest, BlobsComeWholeWithZeroBytes) {
  // 100000 bytes, more than six segment requests of 16384.
  db_->RunSql(
      "INSERT INTO V (ID, BT, BB) VALUES (1, (SELECT LIST('0123456789', '') FROM"
      " (SELECT 1 AS Z FROM RDB$DATABASE CROSS JOIN (SELECT 1 AS X FROM RDB$TYPES ROWS 100) A"
      "  CROSS JOIN (SELECT 1 AS Y FROM RDB$TYPES ROWS 100) B) C), x'00410042');\n"
      "COMMIT;\n");
  dbtest::Session s(*db_);
  const dbaccess::TIBQuery& query = s.Open("SELECT BT, BB FROM V WHERE ID = 1");
  std::string scratch;
  // The view may point into scratch, which must stay alive and untouched while text is read.
  const std::string_view text = query.Fields(0).AsString(scratch);
  ASSERT_EQ(text.size(), 100000u);
  // Byte i has to be the digit i % 10, so byte 16384 is '4'; a lost or repeated piece shifts the
  // pattern and is caught.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != static_cast<char>('0' + i % 10)) FAIL() << "byte " << i;
  // The length is given because the literal alone would end at its first zero byte.
  EXPECT_EQ(query.Fields(1).AsString(), std::string("\0A\0B", 4));
}

TEST_P(ValuesTest, CharInAMultiByteSetKeepsTheServersPadding) {
  db_->RunSql("INSERT INTO V (ID, CU) VALUES (2, '\xD0\xB6');\nCOMMIT;\n", "UTF8");
  std::vector<std::string> params = db_->Params();
  // The connection has to use UTF8 as well, or the server would convert the letter on its way out.
  params.push_back("lc_ctype=UTF8");
  dbtest::Session s(db_->Name(), params);
  const dbaccess::TField& f = s.Open("SELECT CU FROM V WHERE ID = 2").Fields(0);
  EXPECT_TRUE(f.FixedChar());
  EXPECT_EQ(f.Size(), 12);  // three characters of up to four bytes
  const std::string text = f.AsString();
  // The letter takes two bytes and ten blanks follow: the padding fills the 12 bytes, not three
  // characters.
  EXPECT_EQ(text, "\xD0\xB6" + std::string(10, ' '));
}

INSTANTIATE_TEST_SUITE_P(Both, ValuesTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

}  // namespace
