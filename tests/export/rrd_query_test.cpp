// rrd-query, the command-line host, against a real database.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/document_text.h"
#include "support/fbtest.h"
#include "support/files.h"

namespace {

using fbtest::Where;

// Runs the built rrd-query binary as a child process and checks its exit code, its output and the
// XML file it writes. The parameterized tests create a small Firebird database, hand its name and
// connection lines to the tool and read the result back, once through a server and once embedded.
// The usage test needs no database. Exit codes tell the outcomes apart: 0 for success, 1 for a
// failed query, 2 for refused arguments.
const std::string kTool = RRD_BINARY_DIR "/rrd-query";

std::string Read(const std::string& path) { return rrdtest::FileText(path); }

// lc_ctype is appended without a newline of its own, so this counts on JoinLines ending the last
// parameter's line.
std::string Lines(const fbtest::TestDatabase& db) {
  return rrdtest::JoinLines(db.Params(), "\n") + "lc_ctype=WIN1251";
}

class RrdQueryTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (GetParam() == Where::kServer) FBTEST_REQUIRE_SERVER();
  }
};

TEST_P(RrdQueryTest, WritesTheDocumentAndSaysWhatWentWrong) {
  auto db = fbtest::TestDatabase::Create(
      GetParam(), fbtest::DatabaseOptions().Setup(
                      "CREATE TABLE P (ID INTEGER, NAME VARCHAR(10));\n"
                      "INSERT INTO P VALUES (1, '\xC4\xE0');\nCOMMIT;\n"));
  const std::string out = fbtest::UniquePath("tool", ".xml");
  // UTF-8 on the command line, WINDOWS-1251 in the file.
  auto ok = fbtest::Run({kTool, db.Name(), "SELECT ID, NAME, 'ж' AS X FROM P", out, Lines(db)});
  ASSERT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_EQ(Read(out),
            "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n"
            "\t\t<FIELD NAME=\"ID\"/>\r\n\t\t<FIELD NAME=\"NAME\"/>\r\n\t\t<FIELD NAME=\"X\"/>\r\n"
            "\t</FIELDS>\r\n\t<DATA>\r\n\t\t<ROW  ID=\"1\" NAME=\"\xC4\xE0\" X=\"\xE6\" />\r\n"
            "\t</DATA>\r\n</TABLE>\r\n");

  const std::string sqlFile = fbtest::UniquePath("tool", ".sql");
  const std::string paramsFile = fbtest::UniquePath("tool", ".txt");
  std::ofstream(sqlFile) << "SELECT COUNT(*) AS N\r\nFROM P\r\n";
  std::ofstream(paramsFile) << Lines(db);
  auto files = fbtest::Run({kTool, "--sql-file", sqlFile, "--params-file", paramsFile, db.Name(), out});
  ASSERT_EQ(files.exitCode, 0) << files.output;
  EXPECT_NE(Read(out).find("<ROW  N=\"1\" />"), std::string::npos) << Read(out);

  // As an editor saves them: the byte-order mark is no part of the text.
  std::ofstream(sqlFile) << "\xEF\xBB\xBFSELECT COUNT(*) AS M FROM P";
  std::ofstream(paramsFile) << "\xEF\xBB\xBF" << Lines(db);
  auto marked = fbtest::Run({kTool, "--sql-file", sqlFile, "--params-file", paramsFile, db.Name(), out});
  ASSERT_EQ(marked.exitCode, 0) << marked.output;
  EXPECT_NE(Read(out).find("<ROW  M=\"1\" />"), std::string::npos) << Read(out);

  auto failed = fbtest::Run({kTool, db.Name(), "SELECT NOPE FROM P", out, Lines(db)});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.output.find("Column unknown"), std::string::npos) << failed.output;
}

TEST_P(RrdQueryTest, BooleanColumnsAreTrueOrFalse) {
  auto db = fbtest::TestDatabase::Create(
      GetParam(), fbtest::DatabaseOptions().Setup(
                      "CREATE TABLE B (ID INTEGER, F BOOLEAN);\n"
                      "INSERT INTO B VALUES (1, TRUE);\nINSERT INTO B VALUES (2, FALSE);\n"
                      "INSERT INTO B VALUES (3, NULL);\nCOMMIT;\n"));
  const std::string out = fbtest::UniquePath("tool", ".xml");
  auto ok = fbtest::Run({kTool, db.Name(), "SELECT ID, F FROM B ORDER BY ID", out, Lines(db)});
  ASSERT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_TRUE(rrdtest::IsDocument(Read(out), {"ID", "F"}, {{"1", "true"}, {"2", "false"}, {"3", ""}}));
  // --verbose tells what the call did.
  auto verbose = fbtest::Run({kTool, "--verbose", db.Name(), "UPDATE B SET F = NOT F", out, Lines(db)});
  ASSERT_EQ(verbose.exitCode, 0) << verbose.output;
  EXPECT_EQ(verbose.output.rfind("RowCount: 0\nRowsAffected: 3\nElapsed: ", 0), 0u) << verbose.output;
}

// A number on the command line is read the same in every locale: in one
// with a decimal comma, "0.5" is still one half and "0,5" no number.
TEST_P(RrdQueryTest, ReadsANumberParameterAlikeInEveryLocale) {
  auto db = fbtest::TestDatabase::Create(GetParam());
  const std::string out = fbtest::UniquePath("tool", ".xml");
  const std::string sql =
      "SELECT IIF(CAST(:F AS DOUBLE PRECISION) = 0.5e0, 'half', 'other') AS F FROM RDB$DATABASE";
  for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=ru_RU.UTF-8"}) {
    auto half = fbtest::Run({kTool, "--param-number", "F=0.5", db.Name(), sql, out, Lines(db)},
                            {locale});
    ASSERT_EQ(half.exitCode, 0) << locale << ": " << half.output;
    EXPECT_TRUE(rrdtest::IsDocument(Read(out), {"F"}, {{"half"}})) << locale;
    auto comma = fbtest::Run({kTool, "--param-number", "F=0,5", db.Name(), sql, out, Lines(db)},
                             {locale});
    EXPECT_EQ(comma.exitCode, 2) << locale;
    EXPECT_EQ(comma.output, "rrd-query: not a number: 0,5\n") << locale;
  }
}

// --report prints the add-in's Report; a long call's progress line goes
// only to a terminal (here one `script` gives it), so a captured stderr
// holds none of it.
TEST_P(RrdQueryTest, PrintsTheReportAndProgressOnlyToATerminal) {
  auto report = fbtest::Run({kTool, "--report"});
  ASSERT_EQ(report.exitCode, 0) << report.output;
  EXPECT_EQ(report.output.rfind("RediReraDivu " RRD_VERSION "\nSettings file: ", 0), 0u) << report.output;
  EXPECT_NE(report.output.find("\nClient path: "), std::string::npos) << report.output;

  auto db = fbtest::TestDatabase::Create(GetParam());
  const std::string out = fbtest::UniquePath("tool", ".xml");
  const std::string slow =
      "EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE T TIMESTAMP; DECLARE E INTEGER = 0; BEGIN "
      "T = CAST('NOW' AS TIMESTAMP); N = 0; WHILE (E < 1600) DO BEGIN "
      "E = DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)); "
      "IF (E >= N * 100) THEN BEGIN N = N + 1; SUSPEND; END END END";
  auto call = fbtest::Run({kTool, db.Name(), slow, out, Lines(db)});
  ASSERT_EQ(call.exitCode, 0) << call.output;
  EXPECT_EQ(call.output.find("RediReraDivu:"), std::string::npos) << call.output;

  const std::string sqlFile = fbtest::UniquePath("tool", ".sql");
  const std::string paramsFile = fbtest::UniquePath("tool", ".txt");
  std::ofstream(sqlFile) << slow;
  std::ofstream(paramsFile) << Lines(db);
  auto terminal = fbtest::Run({"script", "-qec",
                               kTool + " --sql-file '" + sqlFile + "' --params-file '" + paramsFile +
                                   "' '" + db.Name() + "' '" + out + "'",
                               "/dev/null"});
  ASSERT_EQ(terminal.exitCode, 0) << terminal.output;
  EXPECT_NE(terminal.output.find("\rRediReraDivu: "), std::string::npos) << terminal.output;
  EXPECT_NE(terminal.output.find(" rows, 0 MB\033[K"), std::string::npos) << terminal.output;
  // Cleared once the call is done.
  const std::size_t last = terminal.output.rfind("\rRediReraDivu: ");
  EXPECT_NE(terminal.output.find("\r\033[K", last), std::string::npos) << terminal.output;
}

INSTANTIATE_TEST_SUITE_P(Both, RrdQueryTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

TEST(RrdQueryUsage, RefusesWrongArgumentsAndNamesItsVersion) {
  EXPECT_EQ(fbtest::Run({kTool, "only-one"}).exitCode, 2);
  EXPECT_EQ(fbtest::Run({kTool, "--bogus", "a", "b", "c"}).exitCode, 2);
  EXPECT_EQ(fbtest::Run({kTool, "--library", "/no/such/lib.so", "a", "b", "c"}).exitCode, 2);
  // Bytes that are not UTF-8 are refused where they stand, before the add-in
  // is loaded, never sent as replacement characters.
  const std::string sqlFile = fbtest::UniquePath("tool", ".sql");
  std::ofstream(sqlFile) << "SELECT '\xE6' FROM RDB$DATABASE";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--library", "/no/such/lib.so", "db\xFF.fdb", "SELECT 1 FROM RDB$DATABASE", "out.xml"},
       "rrd-query: the database name is not valid UTF-8 at byte 3\n"},
      {{"--library", "/no/such/lib.so", "x.fdb", "SELECT '\xD0' FROM RDB$DATABASE", "out.xml"},
       "rrd-query: the SQL text is not valid UTF-8 at byte 9\n"},
      {{"--library", "/no/such/lib.so", "--sql-file", sqlFile, "x.fdb", "out.xml"},
       "rrd-query: the SQL text is not valid UTF-8 at byte 9\n"},
      {{"--library", "/no/such/lib.so", "x.fdb", "SELECT 1 FROM RDB$DATABASE", "\xC0\xAF.xml"},
       "rrd-query: the output file name is not valid UTF-8 at byte 1\n"},
      {{"--library", "/no/such/lib.so", "x.fdb", "SELECT 1 FROM RDB$DATABASE", "out.xml",
        "user_name=SYSDBA\npassword=\xED\xA0\x80"},
       "rrd-query: the connection parameters are not valid UTF-8 at byte 27\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = fbtest::Run(argv);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, c.message);
  }

  auto version = fbtest::Run({kTool, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Its first line: a sanitizer may report after it.
  EXPECT_EQ(version.output.substr(0, version.output.find('\n') + 1), "rrd-query " RRD_VERSION "\n");
  // The version is the loaded library's: none without one.
  EXPECT_EQ(fbtest::Run({kTool, "--library", "/no/such/lib.so", "--version"}).exitCode, 2);
}

}  // namespace
