// ExecuteQuery end to end: the host calls the add-in, the add-in talks to a
// real Firebird, and the file it writes is compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/document_text.h"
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

using rrdtest::AddInCopy;
using rrdtest::Document;
using rrdtest::JoinLines;
using rrdtest::Session;
using rrdtest::TempDir;
using rrdtest::WriteText;

// The whole file; empty when there is none.
std::string ReadFile(const std::string& path) { return rrdtest::FileText(path); }

class ExportTest : public rrdtest::ExportFixture {
 protected:
  fbtest::TestDatabase Make(const std::string& setup) {
    fbtest::DatabaseOptions options;
    options.setupSql = setup;
    return fbtest::TestDatabase::Create(GetParam(), options);
  }

  // Login lines for the database, with the 8-bit code page of the add-in.
  static std::string ParamText(const fbtest::TestDatabase& db, const std::string& separator = "\r\n") {
    return ExportFixture::ParamText(db, "WIN1251", separator);
  }

  // A wide-string call of all four parameters.
  bool Run(const fbtest::TestDatabase& db, const std::string& sql, const std::string& output) {
    return Call(db, Utf8ToUtf16(sql), output, "WIN1251");
  }
};

const char kKinds[] =
    "CREATE TABLE K (ID INTEGER, SI SMALLINT, BI BIGINT, N NUMERIC(9,2), DP DOUBLE PRECISION,"
    " FL FLOAT, CH CHAR(5), VC VARCHAR(30), D DATE, T TIME, TS TIMESTAMP,"
    " MEMO BLOB SUB_TYPE 1, BIN BLOB SUB_TYPE 0);\n"
    "INSERT INTO K VALUES (1, -32768, 9000000000, 12.50, 0.1, 3.14, 'ab',"
    " '  a<b & \"c\" ''d''  ', '2024-03-01', '14:05:09', '2024-03-01 14:05:09', '";

const char kKindsRows[] =
    "INSERT INTO K (ID) VALUES (2);\n"
    "INSERT INTO K (ID, T, D, TS) VALUES (3, '00:00:00', '1899-12-30', '1899-12-29 06:00:00');\n"
    "COMMIT;\n";
const std::vector<std::string> kKindsNames = {"ID", "SI", "BI", "N",  "DP", "FL",  "CH",
                                              "VC", "D",  "T",  "TS", "MEMO", "BIN"};
std::vector<std::vector<std::string>> KindsRows() {
  return {
      {"1", "-32768", "9000000000", "12.5", "0.1", "3.14000010490417", "ab",
       "a&lt;b &amp; &quot;c&quot; &apos;d&apos;", "01.03.2024", "14:05:09", "01.03.2024 14:05:09",
       Cp1251(u"Привет, мир"), "ABC"},
      {"2", "", "", "", "", "", "", "", "", "", "", "", ""},
      {"3", "", "", "", "", "", "", "", "", "", "29.12.1899 06:00:00", "", ""},
  };
}

TEST_P(ExportTest, AllKindsWithNullsAreWrittenByteForByte) {
  // A zero byte at the end of a binary blob is trimmed like a blank.
  auto db = Make(std::string(kKinds) + Cp1251(u"Привет, мир") +
                 "', x'41424300');\n" + kKindsRows);
  const std::string out = Output("kinds");
  ASSERT_TRUE(Run(db, "  \r\n SELECT * FROM K\nORDER BY ID \r\n", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), kKindsNames, KindsRows()));
}

// Long values are escaped piece by piece; nothing may be lost, doubled or
// left unescaped where the pieces meet, and trimming applies to the whole.
TEST_P(ExportTest, LongValuesAreEscapedWholeAcrossPieces) {
  auto db = Make(
      "CREATE TABLE L (ID INTEGER, MEMO BLOB SUB_TYPE 1, VC VARCHAR(20000));\n"
      "INSERT INTO L VALUES (1, '  ' || LPAD('', 19999, '<a&\"') || ' \t',"
      " ' ' || LPAD('', 19998, 'b''>'));\n"
      "COMMIT;\n");
  std::string memo, vc;
  for (int i = 0; i < 19999; ++i) memo += std::string("<a&\"").substr(i % 4, 1);
  for (int i = 0; i < 19998; ++i) vc += std::string("b'>").substr(i % 3, 1);
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
      }
    }
    return out;
  };
  const std::string out = Output("long");
  ASSERT_TRUE(Run(db, "SELECT * FROM L", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID", "MEMO", "VC"}, {{"1", escape(memo), escape(vc)}}));
}

// A UTF8 text blob made by concatenation is stored in segments that split
// characters; read through another character set, the server's conversion
// then hands back empty segments in the middle, which are not its end.
TEST_P(ExportTest, CyrillicTextBlobsComeWholeThroughEitherConnectionCharset) {
  const int lengths[] = {1000, 16383, 99999};  // characters before the final "x"
  std::string setup = "CREATE TABLE B (ID INTEGER, MEMO BLOB SUB_TYPE TEXT CHARACTER SET UTF8);\n";
  for (int n : lengths)
    setup += "INSERT INTO B VALUES (" + std::to_string(n) +
             ", LPAD(CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8), " + std::to_string(n) +
             ", '" + Cp1251(u"Жук ") + "') || 'x');\n";
  auto db = Make(setup + "COMMIT;\n");
  for (const char* charset : {"WIN1251", "UTF8"}) {
    SCOPED_TRACE(charset);
    std::vector<std::vector<std::string>> rows;
    for (int n : lengths) {
      std::u16string text;
      for (int i = 0; i < n; ++i) text += u"Жук "[i % 4];
      text += u"x";
      rows.push_back({std::to_string(n), std::string(charset) == "UTF8" ? Utf16ToUtf8(text) : Cp1251(text)});
    }
    std::vector<std::string> lines = db.Params();
    lines.push_back(std::string("lc_ctype=") + charset);
    const std::string out = Output("cyrillic");
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT ID, MEMO FROM B ORDER BY ID").Wide(Utf8ToUtf16(out))
        .Wide(Utf8ToUtf16(JoinLines(lines)));
    ASSERT_TRUE(component().Call(p)) << component().Message();
    const bool utf8 = std::string(charset) == "UTF8";
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID", "MEMO"}, rows, utf8 ? "UTF-8" : "WINDOWS-1251"));
  }
}

TEST_P(ExportTest, EmptyResultAndNamesAsWritten) {
  auto db = Make("CREATE TABLE P (ID INTEGER, \"id\" INTEGER, \"first_name\" VARCHAR(5)); COMMIT;\n");
  const std::string out = Output("names");
  ASSERT_TRUE(Run(db, "SELECT ID, \"id\", \"first_name\", ID AS \"x\" FROM P", out)) << component().Message();
  // Unique names first (ID, id1), then trimmed and upper-cased a-z only.
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID", "ID1", "FIRST_NAME", "X"}, {}));
}

TEST_P(ExportTest, NonSelectGivesAnEmptyDocumentAndIsCommitted) {
  auto db = Make("CREATE TABLE P (ID INTEGER); COMMIT;\n");
  const std::string out = Output("insert");
  ASSERT_TRUE(Run(db, "INSERT INTO P VALUES (42)", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {}, {}));
  ASSERT_TRUE(Run(db, "SELECT ID FROM P", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"42"}}));
  if (GetParam() == Where::kServer) {
    EXPECT_EQ(db.OtherAttachments(), 0);
  }
}

// COMMIT or ROLLBACK as the statement ends the call's transaction as it
// says; the transaction held nothing before it, so the call has nothing left
// to commit: True, the empty document, the database as it was. The retaining
// forms keep the transaction for the commit at the end.
TEST_P(ExportTest, CommitOrRollbackAsTheStatementEndsTheCallsTransaction) {
  auto db = Make("CREATE TABLE P (ID INTEGER); INSERT INTO P VALUES (1); COMMIT;\n");
  const std::string out = Output("ends");
  for (const char* sql : {"COMMIT", "ROLLBACK", "commit work", "COMMIT RETAIN", "ROLLBACK RETAIN"}) {
    SCOPED_TRACE(sql);
    WriteText(out, "previous content");
    ASSERT_TRUE(Run(db, sql, out)) << component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {}, {}));
  }
  ASSERT_TRUE(Run(db, "SELECT ID FROM P", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"1"}}));
  if (GetParam() == Where::kServer) {
    EXPECT_EQ(db.OtherAttachments(), 0);
  }
}

TEST_P(ExportTest, FailuresWriteNothingAndLeaveAnExistingFileAlone) {
  auto db = Make(
      "CREATE TABLE P (ID INTEGER);\n"
      "INSERT INTO P VALUES (1); INSERT INTO P VALUES (2); INSERT INTO P VALUES (3);\n"
      "CREATE TABLE FLAG (X INTEGER);\n"
      "CREATE EXCEPTION NO_COMMIT 'commit refused';\n"
      "SET TERM ^ ;\n"
      "CREATE TRIGGER REFUSE ON TRANSACTION COMMIT AS BEGIN\n"
      "  IF (EXISTS (SELECT 1 FROM FLAG)) THEN EXCEPTION NO_COMMIT;\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n");
  const std::string out = Output("kept");
  struct Case {
    const char* what;
    std::string sql;
    std::string messagePart;
  } cases[] = {
      {"a row fetch fails in the middle", "SELECT 6 / (3 - ID) FROM P", "divide by zero"},
      {"the server refuses the statement", "SELECT NOPE FROM P", "Column unknown"},
      {"the scan refuses the text", "SELECT ? FROM P", "Parameter name expected"},
      {"the commit at the end is refused", "INSERT INTO FLAG VALUES (1)", "commit refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(out, "previous content");
    EXPECT_FALSE(Run(db, c.sql, out));
    EXPECT_NE(component().Message().find(c.messagePart), std::string::npos) << component().Message();
    EXPECT_EQ(ReadFile(out), "previous content");
  }
  // The refused commit was rolled back.
  ASSERT_TRUE(Run(db, "SELECT COUNT(*) FROM FLAG", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"COUNT"}, {{"0"}}));
  if (GetParam() == Where::kServer) {
    EXPECT_EQ(db.OtherAttachments(), 0);
  }
}

TEST_P(ExportTest, AFailingConnectionGivesOneMessageAndNoFile) {
  const std::string missing = fbtest::UniquePath("missing");
  const std::string name = GetParam() == Where::kServer ? fbtest::ServerName(missing) : missing;
  const std::string out = Output("noconn");
  const std::vector<std::string> login =
      GetParam() == Where::kServer ? fbtest::ServerParams() : std::vector<std::string>{"user_name=SYSDBA"};
  Params p;
  p.Wide(Utf8ToUtf16(name)).Wide(u"SELECT 1 FROM RDB$DATABASE").Wide(Utf8ToUtf16(out)).Wide(Utf8ToUtf16(JoinLines(login, "\n")));
  EXPECT_FALSE(component().Call(p));
  EXPECT_EQ(component().Message().rfind("I/O error during \"open\" operation for file", 0), 0u)
      << component().Message();
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_P(ExportTest, TheOutputFileIsCreatedOrReplacedWhole) {
  auto db = Make("CREATE TABLE P (ID INTEGER); INSERT INTO P VALUES (7); COMMIT;\n");
  const std::string out = Output("replace");
  WriteText(out, std::string(100000, 'x'));
  ASSERT_TRUE(Run(db, "SELECT ID FROM P", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"7"}}));

  const std::string dir = fbtest::UniquePath("nodir", "");
  EXPECT_FALSE(Run(db, "SELECT ID FROM P", dir + "/sub/out.xml"));
  EXPECT_EQ(component().Message(),
            "Cannot create file \"" + dir + "/sub/out.xml\". No such file or directory");

  // A relative name is made absolute against the current directory in the message.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_FALSE(Run(db, "SELECT ID FROM P", "no-such-dir-here/./out.xml"));
  EXPECT_EQ(component().Message(),
            "Cannot create file \"" + std::string(cwd) + "/no-such-dir-here/out.xml\". No such file or directory");

  EXPECT_FALSE(Run(db, "SELECT ID FROM P", dir.substr(0, dir.rfind('/'))));
  EXPECT_EQ(component().Message(),
            "Cannot create file \"" + dir.substr(0, dir.rfind('/')) + "\". Is a directory");

  EXPECT_FALSE(Run(db, "SELECT ID FROM P", "/dev/full"));
  // A device is written in place after the commit.
  EXPECT_EQ(component().Message(), "The changes were committed, but the file \"/dev/full\" could "
                                   "not be replaced. No space left on device");
}

TEST_P(ExportTest, NarrowAndWideParametersGiveTheSameFile) {
  auto db = Make("CREATE TABLE P (NAME VARCHAR(20)); INSERT INTO P VALUES ('" + Cp1251(u"Ёлка") +
                 "'); COMMIT;\n");
  const std::u16string sql = u"SELECT NAME, 'Привет' AS \"Слово\" FROM P";
  const std::string wide = Output("wide"), narrow = Output("narrow");
  Params w;
  w.Wide(Utf8ToUtf16(db.Name())).Wide(sql).Wide(Utf8ToUtf16(wide)).Wide(Utf8ToUtf16(ParamText(db)));
  ASSERT_TRUE(component().Call(w)) << component().Message();
  Params n;
  n.Narrow(db.Name()).Narrow(Cp1251(sql)).Narrow(narrow).Narrow(ParamText(db));
  ASSERT_TRUE(component().Call(n)) << component().Message();
  EXPECT_EQ(ReadFile(narrow), ReadFile(wide));
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(wide), {"NAME", Cp1251(u"Слово")}, {{Cp1251(u"Ёлка"), Cp1251(u"Привет")}}));
}

TEST_P(ExportTest, TwoCallsOnOneObjectWithDifferentDatabases) {
  auto first = Make("CREATE TABLE P (ID INTEGER); INSERT INTO P VALUES (1); COMMIT;\n");
  auto second = Make("CREATE TABLE P (ID INTEGER); INSERT INTO P VALUES (2); COMMIT;\n");
  const std::string out = Output("two");
  ASSERT_TRUE(Run(first, "SELECT ID FROM P", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"1"}}));
  ASSERT_TRUE(Run(second, "SELECT ID FROM P", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"2"}}));
}

INSTANTIATE_TEST_SUITE_P(Both, ExportTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

// Parameter lines matter only where the server checks the login.
class ServerExportTest : public ExportTest {};

TEST_P(ServerExportTest, ParameterLinesSplitAtEveryKindOfBreak) {
  auto db = Make("CREATE TABLE P (ID INTEGER); INSERT INTO P VALUES (5); COMMIT;\n");
  const std::string out = Output("breaks");
  for (const char* separator : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(separator)));
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT ID FROM P").Wide(Utf8ToUtf16(out))
        .Wide(Utf8ToUtf16("\r\n" + ParamText(db, separator) + "\n\n"));
    ASSERT_TRUE(component().Call(p)) << component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"ID"}, {{"5"}}));
  }
  // One line only: no user name and no password reach the server.
  Params p;
  p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT ID FROM P").Wide(Utf8ToUtf16(out)).Wide(u"lc_ctype=WIN1251");
  EXPECT_FALSE(component().Call(p));
  EXPECT_EQ(component().Message(),
            "Your user name and password are not defined. Ask your database administrator to set up a Firebird login");
}

INSTANTIATE_TEST_SUITE_P(Server, ServerExportTest, ::testing::Values(Where::kServer), fbtest::WhereName);

// The add-in loaded with a settings file of the test's own beside it: the
// settings are read when a library is loaded, so each copy has its own.
class SettingsCopy {
 public:
  explicit SettingsCopy(const std::string& settings)
      : copy_(rrdtest::DocumentLibrary(), settings), session_(copy_.Get()) {}
  Session& component() { return session_; }

 private:
  AddInCopy copy_;
  Session session_;
};

TEST_P(ServerExportTest, DefaultsAndSeparatorsComeFromTheSettingsFile) {
  auto db = Make("CREATE TABLE P (N NUMERIC(9,2), T TIME); INSERT INTO P VALUES (12.50, '07:04:09'); COMMIT;\n");
  SettingsCopy copy("DecimalSeparator = \",\"\nTimeSeparator = .\n[DefaultConnectionParams]\n" +
                    ParamText(db, "\n") + "\n");
  const std::string out = Output("defaults");
  for (int count : {3, 4}) {
    SCOPED_TRACE(count);
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT N, T FROM P").Wide(Utf8ToUtf16(out));
    if (count == 4) p.Wide(u" \r\n \t");  // blank lines count as none
    ASSERT_TRUE(copy.component().Call(p)) << copy.component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"N", "T"}, {{"12,5", "07.04.09"}}));
  }
}

// Number and date texts pass unescaped only while their separators need no
// escaping; a separator that does is escaped like any other byte, and a blank
// one stays, since it never stands at either end.
TEST_P(ExportTest, SeparatorsInNumberAndDateTextsAreEscapedWhereXmlNeedsIt) {
  auto db = Make(
      "CREATE TABLE P (N NUMERIC(9,2), D DOUBLE PRECISION, T TIME, S TIMESTAMP);\n"
      "INSERT INTO P VALUES (-12.50, 0.25, '07:04:09', '2024-03-01 14:05:09'); COMMIT;\n");
  struct Case {
    std::string settings;
    std::vector<std::string> row;
  } cases[] = {
      {"DecimalSeparator = &\nTimeSeparator = <\n",
       {"-12&amp;5", "0&amp;25", "07&lt;04&lt;09", "01.03.2024 14&lt;05&lt;09"}},
      {"DecimalSeparator = >\nTimeSeparator = '\n",
       {"-12&gt;5", "0&gt;25", "07&apos;04&apos;09", "01.03.2024 14&apos;05&apos;09"}},
      {"DecimalSeparator = \" \"\nTimeSeparator = \" \"\n",
       {"-12 5", "0 25", "07 04 09", "01.03.2024 14 05 09"}},
      {"DecimalSeparator = ,\nTimeSeparator = :\n",
       {"-12,5", "0,25", "07:04:09", "01.03.2024 14:05:09"}},
  };
  const std::string out = Output("separators");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    SettingsCopy copy(c.settings);
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT N, D, T, S FROM P").Wide(Utf8ToUtf16(out))
        .Wide(Utf8ToUtf16(ParamText(db)));
    ASSERT_TRUE(copy.component().Call(p)) << copy.component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"N", "D", "T", "S"}, {c.row}));
  }
}

// Under the default, what a reader gets back is what the database holds:
// tabs and line breaks inside a VARCHAR, a text blob and a column of
// character set NONE come back as they are, and the ends are trimmed as
// always (blanks and control codes alike, never refused).
TEST_P(ExportTest, TabsAndLineBreaksReadBackExactly) {
  struct Case {
    std::string sql;    // the value as an expression
    std::string value;  // what a reader must get
  } cases[] = {
      {"'a' || ASCII_CHAR(9) || 'b'", "a\tb"},
      {"'a' || ASCII_CHAR(10) || 'b'", "a\nb"},
      {"'a' || ASCII_CHAR(13) || 'b'", "a\rb"},
      {"'line 1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'line 2'", "line 1\r\nline 2"},
      {"ASCII_CHAR(1) || ASCII_CHAR(9) || ' x ' || ASCII_CHAR(29) || ASCII_CHAR(10) || ASCII_CHAR(31)",
       "x"},
      {"'  <' || ASCII_CHAR(9) || '&' || ASCII_CHAR(13) || ASCII_CHAR(10) || '\"''>  '",
       "<\t&\r\n\"'>"},
      {"'" + Cp1251(u"Жук") + "' || ASCII_CHAR(10) || '" + Cp1251(u"ёж") + "'",
       Cp1251(u"Жук\nёж")},
  };
  std::string setup =
      "CREATE TABLE V (ID INTEGER, VC VARCHAR(40), MEMO BLOB SUB_TYPE TEXT,"
      " RAW VARCHAR(40) CHARACTER SET NONE);\n";
  std::vector<std::vector<std::string>> values;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& e = cases[i].sql;
    setup += "INSERT INTO V VALUES (" + std::to_string(i + 1) + ", " + e + ", " + e + ", " + e + ");\n";
    values.push_back({std::to_string(i + 1), cases[i].value, cases[i].value, cases[i].value});
  }
  auto db = Make(setup + "COMMIT;\n");
  const std::string out = Output("breaks");
  ASSERT_TRUE(Run(db, "SELECT ID, VC, MEMO, RAW FROM V ORDER BY ID", out)) << component().Message();
  const std::string document = ReadFile(out);
  EXPECT_TRUE(rrdtest::ReaderGets(document, {"ID", "VC", "MEMO", "RAW"}, values));
  EXPECT_NE(document.find("=\"line 1&#13;&#10;line 2\""), std::string::npos);
}

// A value holding what XML 1.0 cannot hold, or a byte WINDOWS-1251 leaves
// undefined, fails the call naming the row, the column and the character:
// rolled back (the INSERT before it in the same statement too), the file
// that was there left as it was, nothing else left beside it.
TEST_P(ExportTest, WhatXmlCannotHoldIsRefusedNamingRowColumnAndCharacter) {
  auto db = Make("CREATE TABLE LOG (X INTEGER); COMMIT;\n");
  struct Case {
    std::string type;   // of the column
    std::string value;  // as an expression
    std::string what;   // as the message names it
  };
  std::vector<Case> cases;
  for (const char* type : {"VARCHAR(20)", "BLOB SUB_TYPE TEXT", "VARCHAR(20) CHARACTER SET NONE"}) {
    for (int code : {1, 7, 11, 29, 31}) {
      char what[64];
      std::snprintf(what, sizeof what, "the character U+%04X, which an XML document cannot hold", code);
      cases.push_back({type, "'a' || ASCII_CHAR(" + std::to_string(code) + ") || 'b'", what});
    }
  }
  cases.push_back({"VARCHAR(20) CHARACTER SET NONE", "'a' || ASCII_CHAR(152)",
                   "the byte 0x98, which is no character in WINDOWS-1251"});
  cases.push_back({"BLOB SUB_TYPE BINARY", "x'410042'",
                   "the character U+0000, which an XML document cannot hold"});
  rrdtest::TempDir dir("refused");
  const std::string out = dir.File("out.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    WriteText(out, "previous content");
    const std::string sql = "EXECUTE BLOCK RETURNS (ID INTEGER, V " + c.type +
                            ") AS BEGIN INSERT INTO LOG VALUES (1); ID = 1; V = 'fine';"
                            " SUSPEND; ID = 2; V = " + c.value + "; SUSPEND; END";
    EXPECT_FALSE(Run(db, sql, out));
    EXPECT_EQ(component().Message(), "Row 2, column \"V\" holds " + c.what);
    EXPECT_EQ(ReadFile(out), "previous content");
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"out.xml"});
  }
  ASSERT_TRUE(Run(db, "SELECT COUNT(*) FROM LOG", out)) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {"COUNT"}, {{"0"}}));
}

// A column name must be an XML name (after the trim, the upper-casing and
// the uniqueness suffixes), or the call is refused once the columns are
// described, before the statement runs.
TEST_P(ExportTest, ColumnNamesThatAreNoXmlNamesAreRefusedBeforeTheStatementRuns) {
  auto db = Make("CREATE TABLE P (X INTEGER); INSERT INTO P VALUES (1); COMMIT;\n");
  const std::string out = Output("xmlnames");
  auto refusal = [](int column, const std::string& name, const std::string& fault) {
    return "Column " + std::to_string(column) + " is named \"" + name +
           "\", which is not an XML name (" + fault + "): give the column an alias";
  };
  struct Case {
    std::string sql;
    std::string message;
  } cases[] = {
      {"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS",
       refusal(1, "RDB$RELATION_NAME", "\"$\" at position 4")},
      {"SELECT X, X AS \"first name\" FROM P", refusal(2, "FIRST NAME", "\" \" at position 6")},
      {"SELECT X AS \"a:b\" FROM P", refusal(1, "A:B", "\":\" at position 2")},
      {"SELECT X AS \"1X\" FROM P", refusal(1, "1X", "\"1\" at position 1")},
      {"SELECT X AS \"it's\" FROM P", refusal(1, "IT'S", "\"'\" at position 3")},
      {"SELECT X AS \"a<b\" FROM P", refusal(1, "A<B", "\"<\" at position 2")},
      {"SELECT X AS \"A\"\"B\" FROM P", refusal(1, "A\"B", "\"\"\" at position 2")},
      // Refused before it runs: the update never happens.
      {"EXECUTE BLOCK RETURNS (\"A B\" INTEGER) AS BEGIN UPDATE P SET X = X + 1;"
       " \"A B\" = 1; SUSPEND; END",
       refusal(1, "A B", "\" \" at position 2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    WriteText(out, "previous content");
    EXPECT_FALSE(Run(db, c.sql, out));
    EXPECT_EQ(component().Message(), c.message);
    EXPECT_EQ(ReadFile(out), "previous content");
  }
  // Cyrillic, a leading underscore, "-" and "." inside, the suffixes that
  // make names unique: XML names all.
  ASSERT_TRUE(Run(db, "SELECT X AS \"Имя\", X AS \"_x\", X AS \"A-B.C\", X, X, X FROM P", out))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(ReadFile(out), {Cp1251(u"Имя"), "_X", "A-B.C", "X", "X1", "X2"},
                                  {{"1", "1", "1", "1", "1", "1"}}));
}

// StrictXml = no: today's bytes, for callers who read the file line by
// line: control codes and line breaks raw, a zero byte dropped, names as
// they are.
TEST_P(ExportTest, StrictXmlNoWritesValuesAndNamesAsTheyAre) {
  std::string controls = "'a'", raw = "a";
  for (int code = 1; code < 32; ++code) {
    controls += " || ASCII_CHAR(" + std::to_string(code) + ")";
    raw += static_cast<char>(code);
  }
  controls += " || ASCII_CHAR(152) || 'b'";
  raw += "\x98" "b";
  auto db = Make(std::string(kKinds) + Cp1251(u"Привет, мир") + "', x'41004243');\n" + kKindsRows +
                 "CREATE TABLE C (ID INTEGER, \"first name\" VARCHAR(60) CHARACTER SET NONE);\n"
                 "INSERT INTO C VALUES (1, " + controls + ");\nCOMMIT;\n");
  SettingsCopy copy("StrictXml = no\n");
  auto run = [&](const std::u16string& sql, const std::string& out) {
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(sql).Wide(Utf8ToUtf16(out)).Wide(Utf8ToUtf16(ParamText(db)));
    return copy.component().Call(p);
  };
  const std::string out = Output("plain");
  ASSERT_TRUE(run(u"SELECT * FROM K ORDER BY ID", out)) << copy.component().Message();
  EXPECT_EQ(ReadFile(out), Document(kKindsNames, KindsRows()));
  ASSERT_TRUE(run(u"SELECT ID, \"first name\" FROM C", out)) << copy.component().Message();
  EXPECT_EQ(ReadFile(out), Document({"ID", "FIRST NAME"}, {{"1", raw}}));
  ASSERT_TRUE(run(u"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'C'", out))
      << copy.component().Message();
  EXPECT_EQ(ReadFile(out), Document({"RDB$RELATION_NAME"}, {{"C"}}));
}

TEST(ExportSettingsTest, AFileThatDoesNotParseFailsEveryCallNamingItsLine) {
  SettingsCopy copy("CodePage = WINDOWS-1251\nNoSuchKey = 1\n");
  Params p;
  p.Wide(u"x.fdb").Wide(u"SELECT 1 FROM RDB$DATABASE").Wide(u"x.xml");
  EXPECT_FALSE(copy.component().Call(p));
  EXPECT_NE(copy.component().Message().find("line 2"), std::string::npos) << copy.component().Message();
  EXPECT_NE(copy.component().Message().find("NoSuchKey"), std::string::npos) << copy.component().Message();
}

// A login whose password is Cyrillic, made on the test server for the
// scope; the password is drawn anew each time.
class CyrillicLogin {
 public:
  explicit CyrillicLogin(const fbtest::TestDatabase& db)
      : db_(db), user_("RRD_CYR_" + std::to_string(::getpid())) {
    std::random_device random;
    for (int i = 0; i < 8; ++i) password_ += static_cast<char16_t>(u'а' + random() % 32);
    db_.RunSql("CREATE OR ALTER USER " + user_ + " PASSWORD '" + Utf16ToUtf8(password_) +
                   "' USING PLUGIN Srp;\nGRANT SELECT ON T TO " + user_ + ";\nCOMMIT;\n",
               "UTF8");
  }
  ~CyrillicLogin() {
    try {
      db_.RunSql("DROP USER " + user_ + " USING PLUGIN Srp;\nCOMMIT;\n", "UTF8");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // The default lines of a settings file, in UTF-8.
  std::string Lines() const {
    return "user_name=" + user_ + "\npassword=" + Utf16ToUtf8(password_) + "\nlc_ctype=WIN1251\n";
  }

 private:
  const fbtest::TestDatabase& db_;
  std::string user_;
  std::u16string password_;
};

// The same settings written as UTF-8 (as every Linux editor saves them),
// with the byte-order mark, and in the code page: the same separator, and
// the Cyrillic password logs in.
TEST(ExportSettingsTest, UtfEightAndCodePageFilesGiveTheSameSettings) {
  FBTEST_REQUIRE_SERVER();
  const auto db = fbtest::TestDatabase::Create(
      Where::kServer, fbtest::DatabaseOptions().Setup(
                          "CREATE TABLE T (T TIME);\nINSERT INTO T VALUES ('07:04:09');\nCOMMIT;\n"));
  const CyrillicLogin login(db);
  const std::string utf8 = "TimeSeparator = \xD0\xB6\n[DefaultConnectionParams]\n" + login.Lines();
  const std::pair<const char*, std::string> files[] = {
      {"UTF-8", utf8},
      {"UTF-8 with the mark", "\xEF\xBB\xBF" + utf8},
      {"WINDOWS-1251", Cp1251(Utf8ToUtf16(utf8))},
  };
  const std::string lines = login.Lines();
  const std::size_t at = lines.find("password=") + 9;
  const std::string password = lines.substr(at, lines.find('\n', at) - at);
  TempDir dir("encodings");
  std::optional<std::string> first;
  for (const auto& [what, text] : files) {
    SCOPED_TRACE(what);
    SettingsCopy copy(text);
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT T FROM T").Wide(Utf8ToUtf16(dir.File("t.xml")));
    ASSERT_TRUE(copy.component().Call(p)) << copy.component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(ReadFile(dir.File("t.xml")), {"T"}, {{"07\xE6" "04\xE6" "09"}}));
    // The same effective settings, but for the file's own path.
    std::string report = copy.component().Property(u"Report").value_or("");
    const std::size_t file = report.find("Settings file: ");
    ASSERT_NE(file, std::string::npos) << report;
    report.erase(file, report.find('\n', file) + 1 - file);
    EXPECT_NE(report.find("TimeSeparator = \"\xD0\xB6\"\n"), std::string::npos) << report;
    EXPECT_NE(report.find("password=***\nlc_ctype=WIN1251\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(password), std::string::npos);
    if (!first) first = report;
    EXPECT_EQ(report, *first);
  }
}

// A separator beyond ASCII reaches a strict document in the call's
// encoding, or refuses the call where that encoding lacks it; without
// StrictXml it stays the code page's byte.
TEST(ExportSettingsTest, ASeparatorBeyondAsciiIsWrittenInTheCallsEncoding) {
  FBTEST_REQUIRE_SERVER();
  const auto db = fbtest::TestDatabase::Create(
      Where::kServer, fbtest::DatabaseOptions().Setup(
                          "CREATE TABLE T (T TIME, N NUMERIC(5,1));\n"
                          "INSERT INTO T VALUES ('07:04:09', 2.5);\nCOMMIT;\n"));
  struct Case {
    const char* settings;
    const char* lcCtype;
    std::string raw;      // the row's bytes in the document; empty: refused
    std::string message;  // of a refusal
  } cases[] = {
      {"TimeSeparator = \xD0\xB6\nDecimalSeparator = \xC2\xB7\n", "UTF8",
       "T=\"07\xD0\xB6" "04\xD0\xB6" "09\" N=\"2\xC2\xB7" "5\"", ""},
      {"TimeSeparator = \xD0\xB6\n", "WIN1251", "T=\"07\xE6" "04\xE6" "09\"", ""},
      // The middle dot is 0xB7 in both single-byte sets.
      {"DecimalSeparator = \xC2\xB7\n", "WIN1252", "N=\"2\xB7" "5\"", ""},
      {"TimeSeparator = \xD0\xB6\n", "WIN1252", "",
       "The settings' TimeSeparator has no character in the connection's character set "
       "WINDOWS-1252"},
      {"StrictXml = no\nTimeSeparator = \xD0\xB6\n", "UTF8", "T=\"07\xE6" "04\xE6" "09\"", ""},
  };
  TempDir dir("separators");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.lcCtype);
    SettingsCopy copy(c.settings);
    const std::string out = dir.File("t.xml");
    std::filesystem::remove(out);
    std::vector<std::string> lines = db.Params();
    lines.push_back(std::string("lc_ctype=") + c.lcCtype);
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(u"SELECT T, N FROM T").Wide(Utf8ToUtf16(out))
        .Wide(Utf8ToUtf16(JoinLines(lines, "\n")));
    if (c.raw.empty()) {
      EXPECT_FALSE(copy.component().Call(p));
      EXPECT_EQ(copy.component().Message(), c.message);
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_TRUE(copy.component().Call(p)) << copy.component().Message();
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find(c.raw), std::string::npos) << text;
    if (std::string(c.settings).find("StrictXml = no") == std::string::npos) {
      EXPECT_EQ(rrdtest::ReadXmlTable(text).error, "");
    }
  }
}

// What makes every call fail from the moment the library loads, named with
// the file and the line: a default line the parameter block would refuse, a
// setting below the section, a connect timeout of 0. A client library that
// cannot be loaded keeps its first line and says why in the second.
TEST(ExportSettingsTest, WhatFailsEveryCallIsNamedWithFileAndLine) {
  struct Case {
    std::string settings;
    std::string line;     // the line named
    std::string message;  // after "Settings file "<path>", line <n>: "
  } cases[] = {
      {"CodePage = WINDOWS-1251\n[DefaultConnectionParams]\nuser_name = SYSDBA\n", "user_name = SYSDBA",
       "\"user_name \" is no connection parameter name (write name=value without blanks around \"=\")"},
      {"CodePage = WINDOWS-1251\n[DefaultConnectionParams]\nuser_name=SYSDBA\n\nnope=1\n", "nope=1",
       "\"nope\" is no connection parameter name (write name=value without blanks around \"=\")"},
      {"CodePage = WINDOWS-1251\n[DefaultConnectionParams]\nuser_name=SYSDBA\nStrictXml = no\n",
       "StrictXml = no", "the setting StrictXml belongs above [DefaultConnectionParams]"},
      {"ConnectTimeout = 0\n", "ConnectTimeout = 0",
       "ConnectTimeout must be a number of seconds from 1 to 32767, or empty"},
  };
  TempDir dir("refusals");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    AddInCopy copy(RRD_ADDIN_PATH, c.settings);
    Session component(copy.Get());
    Params p;
    p.Wide(u"127.0.0.1/1:/nowhere.fdb").Wide(u"SELECT 1 FROM RDB$DATABASE").Wide(Utf8ToUtf16(dir.File("x.xml")));
    EXPECT_FALSE(component.Call(p));
    // Counted in the file as written, which the legacy run adds a line to.
    const std::string written = ReadFile(copy.Beside());
    const std::size_t at = written.find(c.line + "\n");
    ASSERT_NE(at, std::string::npos);
    const auto lineNo = 1 + std::count(written.begin(), written.begin() + static_cast<long>(at), '\n');
    EXPECT_EQ(component.Message(), "Settings file \"" + copy.Beside() + "\", line " +
                                       std::to_string(lineNo) + ": " + c.message);
  }

  AddInCopy copy(RRD_ADDIN_PATH, "ClientLibrary = libnope.so\n");
  Session component(copy.Get());
  Params p;
  p.Wide(u"127.0.0.1/1:/nowhere.fdb").Wide(u"SELECT 1 FROM RDB$DATABASE").Wide(Utf8ToUtf16(dir.File("x.xml")));
  EXPECT_FALSE(component.Call(p));
  EXPECT_EQ(component.Message(),
            "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
            "functionality\r\nTried \"libnope.so\": libnope.so: cannot open shared object file: No "
            "such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.xml")));
}

// Which settings file is read: the one the variable names, alone; else the
// one beside the library; else the one in the system directory. Each file
// names itself through an unknown key, which every call then reports with
// the file's path; the library copy is built with a system directory of the
// test's own.
TEST(ExportSettingsTest, TheNamedFileThenTheOneBesideTheLibraryThenTheSystemOne) {
  // The lookup reaches no client and no row; and the system file is one for
  // every run of the suite, which ctest may run at the same time.
  if (fbtest::LegacyClientRun() || std::getenv("RRD_TEST_ROW_STAGES") != nullptr)
    GTEST_SKIP() << "the same on both client paths and however rows are handed on";
  const std::string systemFile = RRD_TEST_SYSTEM_SETTINGS_DIR "/libRediReraDivu.conf";
  enum Winner { kNamed, kBeside, kSystem, kDefaults };
  struct Case {
    const char* what;
    bool named, namedExists, beside, besideIsDirectory, system;
    Winner winner;
    const char* reason;  // for a file that cannot be read, the system's text
  };
  const Case cases[] = {
      {"all three", true, true, true, false, true, kNamed, nullptr},
      {"the named one alone", true, true, false, false, false, kNamed, nullptr},
      {"a named file that is missing", true, false, true, false, true, kNamed,
       "No such file or directory"},
      {"beside and system", false, false, true, false, true, kBeside, nullptr},
      {"system only", false, false, false, false, true, kSystem, nullptr},
      {"none", false, false, false, false, false, kDefaults, nullptr},
      {"one beside that cannot be read", false, false, false, true, true, kBeside, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddInCopy copy(RRD_TEST_SYSTEM_SETTINGS_ADDIN_PATH);
    const std::string named = copy.Dir() + "/named.conf";
    if (c.named && c.namedExists) WriteText(named, "FROM_NAMED = 1\n");
    if (c.beside) WriteText(copy.Beside(), "FROM_BESIDE = 1\n");
    if (c.besideIsDirectory) std::filesystem::create_directories(copy.Beside());
    std::filesystem::remove_all(systemFile);
    std::filesystem::create_directories(RRD_TEST_SYSTEM_SETTINGS_DIR);
    if (c.system) WriteText(systemFile, "# the system's\nFROM_SYSTEM = 1\n");

    Session component(copy.Load(c.named ? named : ""));
    Params p;
    p.Wide(u"").Wide(u"SELECT 1 FROM RDB$DATABASE").Wide(u"x.xml");
    EXPECT_FALSE(component.Call(p));
    const std::string paths[] = {named, copy.Beside(), systemFile};
    const char* keys[] = {"FROM_NAMED", "FROM_BESIDE", "FROM_SYSTEM"};
    if (c.winner == kDefaults) {
      EXPECT_EQ(component.Message(), "Database name is missing");
    } else if (c.reason) {
      EXPECT_EQ(component.Message(), "Settings file \"" + paths[c.winner] + "\" cannot be read: " + c.reason);
    } else {
      EXPECT_EQ(component.Message(), "Settings file \"" + paths[c.winner] + "\", line " +
                                         (c.winner == kSystem ? "2" : "1") + ": unknown key \"" +
                                         keys[c.winner] + "\"");
    }
  }
  std::filesystem::remove_all(systemFile);
}

}  // namespace
