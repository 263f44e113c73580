// Values passed by name: every host value type into every kind of marker,
// sent as a value and read back through the document; the markers' names;
// what a change returns; what a call did.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "export/export_fixture.h"
#include "support/addin.h"
#include "support/fbtest.h"
#include "support/files.h"
#include "support/xml_reader.h"
#include "v8napi/host_fixture.h"

namespace {

using namespace v8host;
using fbtest::Where;
using hosttest::Cp1251;

const char kTable[] =
    "CREATE TABLE T (K VARCHAR(40), I INTEGER, BI BIGINT, N4 NUMERIC(18,4), N2 NUMERIC(18,2),"
    " DP DOUBLE PRECISION, VC VARCHAR(200), VC10 VARCHAR(10), TB BLOB SUB_TYPE 1,"
    " BB BLOB SUB_TYPE 0, OC VARCHAR(256) CHARACTER SET OCTETS, B BOOLEAN, D DATE, TI TIME,"
    " TS TIMESTAMP);\n"
    "CREATE GENERATOR G;\n"
    "CREATE TABLE R (ID INTEGER, NAME VARCHAR(20));\n"
    "SET TERM ^ ;\n"
    "CREATE TRIGGER R_ID FOR R BEFORE INSERT AS BEGIN NEW.ID = NEXT VALUE FOR G; END^\n"
    "CREATE PROCEDURE TWICE (X INTEGER) RETURNS (Y INTEGER, S VARCHAR(10)) AS"
    " BEGIN Y = X * 2; S = 'done'; END^\n"
    "SET TERM ; ^\n"
    "COMMIT;\n";

class ParametersTest : public rrdtest::ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    if (HasFatalFailure()) return;
    fbtest::DatabaseOptions options;
    options.setupSql = kTable;
    db_.emplace(fbtest::TestDatabase::Create(GetParam(), options));
  }

  // Runs `sql` with the object's values into a new file.
  bool Run(const std::string& sql, const std::string& out = "") {
    output_ = out.empty() ? Output("params") : out;
    return Call(*db_, Utf8ToUtf16(sql), output_, lcCtype_);
  }
  void Set(const std::u16string& name, Params& value) {
    ASSERT_TRUE(component().SetParameter(name, value)) << component().Message();
  }
  void SetText(const std::u16string& name, const std::u16string& text) {
    Params value;
    value.Wide(text);
    Set(name, value);
  }
  rrdtest::XmlTable Read() {
    rrdtest::XmlTable t = rrdtest::ReadXmlTable(rrdtest::FileText(output_));
    EXPECT_EQ(t.error, "");
    return t;
  }
  // The one value of a one-row, one-column document.
  std::string Single(const std::string& sql) {
    if (!Run(sql)) return "<failed: " + component().Message() + ">";
    const rrdtest::XmlTable t = Read();
    if (t.rows.size() != 1 || t.rows[0].size() != 1) return "<not one value>";
    return t.rows[0][0];
  }

  std::optional<fbtest::TestDatabase> db_;
  std::string output_;
  std::string lcCtype_ = "WIN1251";
};

struct ValueCase {
  const char* name;
  const char* column;
  std::function<void(Params&)> value;
  std::string expected;  // the column's value in the document; "!..." a message holding it
  std::string readBack = "%";  // what is read back, % standing for the column
};

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::string SameBytesAs(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
  return "OCTET_LENGTH(%) || IIF(CAST(% AS VARCHAR(256) CHARACTER SET OCTETS) = x'" + hex +
         "', ' same', ' differs')";
}

std::string Replaced(std::string text, const std::string& column) {
  for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, column);
  return text;
}

std::vector<ValueCase> ValueCases() {
  const std::string big(100000, 'x');
  return {
      {"int32 into INTEGER", "I", [](Params& p) { p.Int(-42); }, "-42"},
      {"int32 into BIGINT", "BI", [](Params& p) { p.Int(7); }, "7"},
      {"int32 into NUMERIC", "N4", [](Params& p) { p.Int(5); }, "5"},
      {"int32 into DOUBLE", "DP", [](Params& p) { p.Int(3); }, "3"},
      {"int32 into VARCHAR", "VC", [](Params& p) { p.Int(12); }, "12"},
      {"uint32 into BIGINT", "BI", [](Params& p) { p.Number(VTYPE_UI4, 4000000000.0); },
       "4000000000"},
      {"int8 into INTEGER", "I", [](Params& p) { p.Number(VTYPE_I1, -5); }, "-5"},
      {"int64 beyond 2^53", "BI", [](Params& p) { p.Int64(9007199254740993LL); },
       "9007199254740993"},
      {"0.1 into NUMERIC(18,2)", "N2", [](Params& p) { p.Number(VTYPE_R8, 0.1); }, "0.10",
       "CAST(% AS VARCHAR(30))"},
      {"12345.67 into NUMERIC", "N2", [](Params& p) { p.Number(VTYPE_R8, 12345.67); },
       "12345.67", "CAST(% AS VARCHAR(30))"},
      {"-0.5 into NUMERIC", "N2", [](Params& p) { p.Number(VTYPE_R8, -0.5); }, "-0.50",
       "CAST(% AS VARCHAR(30))"},
      {"1e300 into NUMERIC", "N2", [](Params& p) { p.Number(VTYPE_R8, 1e300); },
       "!numeric overflow"},
      {"0.1 into DOUBLE", "DP", [](Params& p) { p.Number(VTYPE_R8, 0.1); }, "same",
       "IIF(% = 0.1e0, 'same', 'differs')"},
      {"-0.5 into DOUBLE", "DP", [](Params& p) { p.Number(VTYPE_R8, -0.5); }, "-0.5"},
      {"1e300 into DOUBLE", "DP", [](Params& p) { p.Number(VTYPE_R8, 1e300); }, "same",
       "IIF(% = 1e300, 'same', 'differs')"},
      {"Cyrillic, both quotes", "VC", [](Params& p) { p.Wide(u"Дом 'O''Brien' \"q\""); },
       Cp1251(u"Дом 'O''Brien' \"q\"")},
      {"an injection", "VC", [](Params& p) { p.Wide(u"'; DELETE FROM T; --"); },
       "'; DELETE FROM T; --"},
      {"an 8-bit string", "VC", [](Params& p) { p.Narrow(Cp1251(u"Щи")); }, Cp1251(u"Щи")},
      {"100 KB into a BLOB", "TB", [big](Params& p) { p.Wide(Utf8ToUtf16(big) + u"Я"); },
       "100001 " + Cp1251(u"Я"), "OCTET_LENGTH(%) || ' ' || RIGHT(%, 1)"},
      {"too long for VC10", "VC10", [](Params& p) { p.Wide(u"12345678901"); },
       "!string right truncation"},
      {"bool into BOOLEAN", "B", [](Params& p) { p.Bool(true); }, "yes",
       "IIF(%, 'yes', 'no')"},
      {"struct tm into DATE", "D", [](Params& p) { p.Tm(2024, 3, 1, 14, 5, 9); }, "01.03.2024"},
      {"struct tm into TIME", "TI", [](Params& p) { p.Tm(2024, 3, 1, 14, 5, 9); }, "14:05:09"},
      {"struct tm into TS", "TS", [](Params& p) { p.Tm(2024, 3, 1, 14, 5, 9); },
       "01.03.2024 14:05:09"},
      {"an OLE date", "TS", [](Params& p) { p.Date(45352.75); }, "01.03.2024 18:00:00"},
      {"an OLE date before", "TS", [](Params& p) { p.Date(-1.25); }, "29.12.1899 06:00:00"},
      // A time that rounds up to midnight is the next day, before 1899 too.
      {"an OLE date rounding to midnight", "TS", [](Params& p) { p.Date(45352.99999999999); },
       "02.03.2024 00:00:00"},
      {"an OLE date before rounding to midnight", "TS",
       [](Params& p) { p.Date(-1.99999999999); }, "1899-12-30 00:00:00.0000",
       "CAST(% AS VARCHAR(30))"},
      {"bytes into a BLOB", "BB", [](Params& p) { p.Blob(AllBytes()); }, "256 same",
       SameBytesAs(AllBytes())},
      {"bytes into OCTETS", "OC", [](Params& p) { p.Blob(AllBytes()); }, "256 same",
       SameBytesAs(AllBytes())},
      {"empty into INTEGER", "I", [](Params& p) { p.Empty(); }, "null",
       "COALESCE(CAST(% AS VARCHAR(10)), 'null')"},
      {"null into VARCHAR", "VC", [](Params& p) { p.Null(); }, "null", "COALESCE(%, 'null')"},
  };
}

// Every value inserted through a marker, then read back by the row's key.
TEST_P(ParametersTest, EveryHostValueReachesEveryKindOfColumn) {
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.name);
    Params value;
    c.value(value);
    SetText(u"K", Utf8ToUtf16(c.name));
    Set(u"V", value);
    const bool inserted = Run(std::string("INSERT INTO T (K, ") + c.column + ") VALUES (:K, :V)");
    if (c.expected[0] == '!') {
      EXPECT_FALSE(inserted);
      EXPECT_NE(component().Message().find(c.expected.substr(1)), std::string::npos)
          << component().Message();
      continue;
    }
    ASSERT_TRUE(inserted) << component().Message();
    EXPECT_EQ(Single("SELECT " + Replaced(c.readBack, c.column) + " AS V FROM T WHERE K = :K"),
              c.expected);
  }
  // The injection went in as a value: the table still holds its rows.
  ASSERT_TRUE(component().ClearParameters());
  const auto cases = ValueCases();
  const auto stored = std::count_if(cases.begin(), cases.end(),
                                    [](const ValueCase& c) { return c.expected[0] != '!'; });
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T"), std::to_string(stored));
}

}  // namespace

// A name serves every marker it names, in any case of A-Z; quoted names
// keep every other character; values without a marker go unused.
TEST_P(ParametersTest, NamesServeTheirMarkers) {
  Params one;
  one.Int(1);
  Set(u"id", one);
  SetText(u"my name", u"Ann");
  SetText(u"Дата с", u"x");
  Params unused;
  unused.Int(99);
  Set(u"NOBODY", unused);
  ASSERT_TRUE(Run("INSERT INTO T (K, I, BI) VALUES (:\"my name\", :ID, :id)"))
      << component().Message();
  EXPECT_EQ(Single("SELECT I + BI FROM T WHERE K = :\"my name\""), "2");
  EXPECT_EQ(Single("SELECT CAST(:\"Дата с\" AS VARCHAR(5)) FROM RDB$DATABASE"), "x");
  // The optional filter: an untyped marker takes the value's own type.
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T WHERE (:ID IS NULL OR I = :ID)"), "1");
  Params none;
  none.Null();
  Set(u"ID", none);
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T WHERE (:ID IS NULL OR I = :ID)"), "1");
  // Without values the untyped marker is NULL like every other.
  ASSERT_TRUE(component().ClearParameters());
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T WHERE (:ID IS NULL OR I = :ID)"), "1");
}

// With a value set, a marker without one fails the call before anything
// runs; values stay across calls, until cleared, on their own object only.
TEST_P(ParametersTest, AMarkerWithoutAValueFailsTheCallAndValuesStayUntilCleared) {
  const std::string out = Output("kept");
  rrdtest::WriteText(out, "earlier");
  SetText(u"K", u"a");
  EXPECT_FALSE(Run("INSERT INTO T (K, I) VALUES (:K, :I)", out));
  EXPECT_EQ(component().Message(),
            "Parameter \"I\" has no value: set it with SetParameter (УстановитьПараметр), or "
            "clear the parameters");
  EXPECT_EQ(rrdtest::FileText(out), "earlier");
  // Kept for the next call, which now has all it needs.
  Params i;
  i.Int(3);
  Set(u"I", i);
  ASSERT_TRUE(Run("INSERT INTO T (K, I) VALUES (:K, :I)")) << component().Message();
  ASSERT_TRUE(Run("INSERT INTO T (K, I) VALUES (:K, :I)")) << component().Message();
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T WHERE K = :K AND I = :I"), "2");
  ASSERT_TRUE(component().ClearParameters());
  // No values: every marker NULL, as without SetParameter.
  ASSERT_TRUE(Run("INSERT INTO T (K, I) VALUES (:K, :I)")) << component().Message();
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T WHERE K IS NULL AND I IS NULL"), "1");
  // Each object has values of its own: with this one's set, another's
  // markers are still NULL.
  Set(u"I", i);
  v8host::AddIn library(RRD_ADDIN_PATH);
  rrdtest::Session other(library);
  Params p;
  p.Wide(Utf8ToUtf16(db_->Name())).Wide(u"INSERT INTO T (K, I) VALUES ('other', :I)")
      .Wide(Utf8ToUtf16(Output("other"))).Wide(Utf8ToUtf16(ParamText(*db_, lcCtype_)));
  ASSERT_TRUE(other.Call(p)) << other.Message();
  EXPECT_EQ(Single("SELECT COALESCE(CAST(I AS VARCHAR(5)), 'null') FROM T WHERE K = 'other'"),
            "null");
  // The refused call inserted nothing: two rows with values, one of NULLs, the other's.
  EXPECT_EQ(Single("SELECT COUNT(*) FROM T"), "4");
}

// What a change returns and what a call did.
TEST_P(ParametersTest, ChangesGiveWhatTheyReturnAndCallsTheirCounts) {
  auto rowCount = [&] { return component().Property(u"КоличествоСтрок").value_or("<failed>"); };
  auto affected = [&] { return component().Property(u"RowsAffected").value_or("<failed>"); };
  EXPECT_EQ(rowCount(), "0");
  EXPECT_EQ(affected(), "0");
  SetText(u"NAME", u"first");
  ASSERT_TRUE(Run("INSERT INTO R (NAME) VALUES (:NAME) RETURNING ID, NAME"))
      << component().Message();
  rrdtest::XmlTable t = Read();
  EXPECT_EQ(t.fields, (std::vector<std::string>{"ID", "NAME"}));
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"1", "first"}}));
  EXPECT_EQ(rowCount(), "1");
  EXPECT_EQ(affected(), "1");

  ASSERT_TRUE(Run("UPDATE R SET NAME = 'x' WHERE ID = -1 RETURNING ID, NAME"))
      << component().Message();
  t = Read();
  EXPECT_EQ(t.fields, (std::vector<std::string>{"ID", "NAME"}));
  EXPECT_TRUE(t.rows.empty());
  EXPECT_EQ(rowCount(), "0");
  EXPECT_EQ(affected(), "0");

  Params x;
  x.Int(21);
  Set(u"X", x);
  ASSERT_TRUE(Run("EXECUTE PROCEDURE TWICE(:X)")) << component().Message();
  t = Read();
  EXPECT_EQ(t.fields, (std::vector<std::string>{"Y", "S"}));
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"42", "done"}}));

  ASSERT_TRUE(component().ClearParameters());
  ASSERT_TRUE(Run("INSERT INTO R (NAME) SELECT 'n' FROM RDB$RELATIONS ROWS 3"))
      << component().Message();
  EXPECT_EQ(rowCount(), "0");
  EXPECT_EQ(affected(), "3");
  ASSERT_TRUE(Run("SELECT ID FROM R"));
  EXPECT_EQ(rowCount(), "4");
  EXPECT_EQ(affected(), "0");
  EXPECT_FALSE(Run("SELECT NOTHING FROM R"));
  EXPECT_EQ(rowCount(), "0");
  EXPECT_EQ(affected(), "0");
  EXPECT_EQ(component().Property(u"Version"), std::string(RRD_VERSION));
}

// A UTF8 database through lc_ctype=UTF8: every character of a value arrives,
// into a VARCHAR and into a text BLOB.
TEST_P(ParametersTest, UnicodeValuesReachAUtf8Database) {
  fbtest::DatabaseOptions options;
  options.DefaultCharset("UTF8").ScriptCharset("UTF8").Setup(
      "CREATE TABLE U (K INTEGER, V VARCHAR(40), M BLOB SUB_TYPE 1);\nCOMMIT;\n");
  db_.emplace(fbtest::TestDatabase::Create(GetParam(), options));
  lcCtype_ = "UTF8";
  const std::u16string text = u"Қазақстан 😀 ёЁ";
  SetText(u"V", text);
  Params k;
  k.Int(1);
  Set(u"K", k);
  ASSERT_TRUE(Run("INSERT INTO U (K, V, M) VALUES (:K, :V, :V)")) << component().Message();
  ASSERT_TRUE(Run("SELECT V, M, CHAR_LENGTH(V) AS L FROM U WHERE K = :K")) << component().Message();
  const rrdtest::XmlTable t = Read();
  const std::string utf8 = Utf16ToUtf8(text);
  EXPECT_EQ(t.encoding, "UTF-8");
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{utf8, utf8, "14"}}));
}

// Every numeric type of the host, each read as the type it is.
TEST_P(ParametersTest, EveryNumericHostTypeArrivesAsItsValue) {
  tVariant largest = EmptyVariant();
  const std::uint64_t max = UINT64_MAX;
  std::memcpy(largest.area, &max, sizeof max);
  largest.vt = VTYPE_UI8;
  struct Case {
    const char* name;
    std::function<void(Params&)> value;
    const char* cast;
    std::string expected;
  };
  const Case cases[] = {
      {"I1", [](Params& p) { p.Number(VTYPE_I1, -128); }, "INTEGER", "-128"},
      {"I2", [](Params& p) { p.Number(VTYPE_I2, -12345); }, "INTEGER", "-12345"},
      {"UI1", [](Params& p) { p.Number(VTYPE_UI1, 200); }, "INTEGER", "200"},
      {"UI2", [](Params& p) { p.Number(VTYPE_UI2, 65000); }, "INTEGER", "65000"},
      {"INT", [](Params& p) { p.Number(VTYPE_INT, -7); }, "INTEGER", "-7"},
      {"UINT", [](Params& p) { p.Number(VTYPE_UINT, 4000000000.0); }, "BIGINT", "4000000000"},
      {"I8", [](Params& p) { p.Int64(INT64_MIN); }, "BIGINT", "-9223372036854775808"},
      {"UI8 beyond BIGINT", [&](Params& p) { p.Raw(largest); }, "VARCHAR(30)",
       "18446744073709551615"},
      {"R4", [](Params& p) { p.Number(VTYPE_R4, 0.5); }, "NUMERIC(9,2)", "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params value;
    c.value(value);
    Set(u"V", value);
    EXPECT_EQ(Single(std::string("SELECT CAST(:V AS ") + c.cast + ") AS V FROM RDB$DATABASE"),
                     c.expected);
  }
}

// What cannot be sent is refused naming the parameter: by SetParameter for
// a value of no database type, by the call for a value it cannot send as it is.
TEST_P(ParametersTest, ValuesThatCannotBeSentAreRefusedByName) {
  for (const unsigned type : {9u, 10u, 12u}) {
    tVariant odd = EmptyVariant();
    odd.vt = static_cast<std::uint16_t>(type);
    Params value;
    value.Raw(odd);
    EXPECT_FALSE(component().SetParameter(u"X", value, u"УстановитьПараметр"));
    EXPECT_EQ(component().Message(), "Parameter \"X\": a value of host type " +
                                         std::to_string(type) + " cannot be sent to the database");
  }
  Params one;
  one.Int(1);
  Params notNames;
  notNames.Int(5).Wide(u"").Empty();
  for (std::size_t i = 0; i < 3; ++i) {
    Params call;
    call.Raw(notNames[i]).Raw(one[0]);
    EXPECT_FALSE(component().Procedure(u"SetParameter", call));
    EXPECT_EQ(component().Message(), "The parameter name must be a non-empty string");
  }
  const std::string sql = "SELECT CAST(:V AS VARCHAR(30)) AS V FROM RDB$DATABASE";
  struct Case {
    std::function<void(Params&)> value;
    std::string message;
  };
  const Case cases[] = {
      {[](Params& p) { p.Tm(2024, 13, 1, 0, 0, 0); }, "Parameter \"V\": not a date of the years 1 to 9999"},
      {[](Params& p) { p.Tm(2023, 2, 29, 0, 0, 0); }, "Parameter \"V\": not a date of the years 1 to 9999"},
      {[](Params& p) { p.Date(1e9); }, "Parameter \"V\": not a date of the years 1 to 9999"},
      // Fields at their limits: nothing is added to them before they are checked.
      {[](Params& p) {
         std::tm t{};
         t.tm_year = INT_MAX;
         t.tm_mon = INT_MAX;
         t.tm_mday = 1;
         tVariant v = EmptyVariant();
         std::memcpy(v.area, &t, sizeof t);
         v.vt = VTYPE_TM;
         p.Raw(v);
       },
       "Parameter \"V\": not a date of the years 1 to 9999"},
      {[](Params& p) { p.Wide(std::u16string(u"ab\0c", 4)); },
       "Parameter \"V\" contains a zero character at position 3"},
      {[](Params& p) { p.Wide(u"a中"); },
       "Parameter \"V\" contains a character that WINDOWS-1251 cannot represent (U+4E2D) at "
       "position 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Params value;
    c.value(value);
    Set(u"V", value);
    EXPECT_FALSE(Run(sql));
    EXPECT_EQ(component().Message(), c.message);
  }
}

namespace {
// A returned row is held to the document's rules as a select's: a value or
// a name it cannot hold refuses the call with the select's message, and the
// change is rolled back, the earlier file kept, the counts 0.
TEST_P(ParametersTest, AReturnedRowTheDocumentCannotHoldIsRefusedAsASelectIs) {
  auto rowCount = [&] { return component().Property(u"RowCount").value_or("<failed>"); };
  auto affected = [&] { return component().Property(u"RowsAffected").value_or("<failed>"); };
  struct Case {
    const char* what;
    const char* returned;  // a column list
    const char* message;
  } cases[] = {
      {"a zero byte", "NAME || ASCII_CHAR(0) || 'B' AS NAME",
       "Row 1, column \"NAME\" holds the character U+0000, which an XML document cannot hold"},
      {"a byte the set leaves undefined", "CAST(x'4198' AS VARCHAR(2) CHARACTER SET OCTETS) AS O",
       "Row 1, column \"O\" holds the byte 0x98, which is no character in WINDOWS-1251"},
      {"a name that is no XML name", "ID AS \"1V\"",
       "Column 1 is named \"1V\", which is not an XML name (\"1\" at position 1): give the "
       "column an alias"},
  };
  const std::string out = Output("returned");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetText(u"NAME", u"A");
    ASSERT_TRUE(Run("INSERT INTO R (NAME) VALUES (:NAME) RETURNING ID")) << component().Message();
    ASSERT_EQ(affected(), "1");
    rrdtest::WriteText(out, "earlier");
    EXPECT_FALSE(Run(std::string("SELECT ") + c.returned + " FROM R ROWS 1", out));
    EXPECT_EQ(component().Message(), c.message);
    EXPECT_FALSE(Run(std::string("INSERT INTO R (NAME) VALUES (:NAME) RETURNING ") + c.returned,
                     out));
    EXPECT_EQ(component().Message(), c.message);
    EXPECT_EQ(rrdtest::FileText(out), "earlier");
    EXPECT_EQ(rowCount(), "0");
    EXPECT_EQ(affected(), "0");
    ASSERT_TRUE(component().ClearParameters());
    EXPECT_EQ(Single("SELECT COUNT(*) FROM R"), "1");
    ASSERT_TRUE(Run("DELETE FROM R")) << component().Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Both, ParametersTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);
}  // namespace
