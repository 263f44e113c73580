// The server's messages as the add-in passes them on, looked up in the
// guide as a reader would: the message's first line begins a row of the
// guide's table of server messages, and that row holds the line that tells
// what went wrong, so a reader matching either lands on the right advice.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dbaccess/database.h"
#include "support/addin.h"
#include "support/fbtest.h"
#include "support/files.h"

namespace {

using fbtest::Where;
using namespace v8host;

// The code spans of each row's first cell in the table of server messages.
std::vector<std::vector<std::string>> ServerMessageRows() {
  const std::string guide = rrdtest::FileText(RRD_SOURCE_DIR "/docs/messages.md");
  const std::string heading = "## Messages of the Firebird server and client";
  std::size_t at = guide.find(heading);
  if (at == std::string::npos) return {};
  const std::size_t end = guide.find("\n## ", at + heading.size());
  const std::string section = guide.substr(at, end == std::string::npos ? end : end - at);
  std::vector<std::vector<std::string>> rows;
  std::size_t line = 0;
  while ((line = section.find("\n| `", line)) != std::string::npos) {
    ++line;
    const std::string cell = section.substr(line, section.find(" | ", line) - line);
    std::vector<std::string> spans;
    const std::regex span("`([^`]+)`");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), span); it != std::sregex_iterator(); ++it)
      spans.push_back((*it)[1]);
    rows.push_back(spans);
  }
  return rows;
}

// Whether a span of the guide, with its <placeholders>, spells the line.
bool Spells(const std::string& span, const std::string& line) {
  std::string pattern;
  for (std::size_t i = 0; i < span.size(); ++i) {
    if (span[i] == '<') {
      const std::size_t close = span.find('>', i);
      if (close != std::string::npos) {
        pattern += ".+";
        i = close;
        continue;
      }
    }
    if (std::string("\\^$.|?*+()[]{}").find(span[i]) != std::string::npos) pattern += '\\';
    pattern += span[i];
  }
  return std::regex_match(line, std::regex(pattern));
}

std::vector<std::string> LinesOf(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t brk; (brk = message.find("\r\n", start)) != std::string::npos; start = brk + 2)
    lines.push_back(message.substr(start, brk - start));
  lines.push_back(message.substr(start));
  return lines;
}

TEST(ServerMessagesDocumented, EachFirstLineBeginsTheRowThatHoldsItsTellingLine) {
  FBTEST_REQUIRE_SERVER();
  const auto rows = ServerMessageRows();
  ASSERT_GE(rows.size(), 10u) << "the guide's table of server messages is not where it was";

  const auto db = fbtest::TestDatabase::Create(
      Where::kServer, fbtest::DatabaseOptions().DefaultCharset("UTF8").ScriptCharset("UTF8").Setup(
                          "CREATE TABLE U (S VARCHAR(10));\nINSERT INTO U VALUES ('\xD2\x9A');\nCOMMIT;\n"));
  const std::string login = rrdtest::JoinLines(db.Params(), "\n");
  std::random_device random;
  const std::string wrongPassword = "user_name=SYSDBA\npassword=x" + std::to_string(random());
  struct Case {
    const char* what;
    std::string database, sql, lines;
    const char* telling;  // the line the row is about
  } cases[] = {
      {"a letter the connection's set lacks", db.Name(), "SELECT S FROM U", login + "lc_ctype=WIN1251",
       "Cannot transliterate character between character sets"},
      {"the file open in the server", db.Path(), "SELECT S FROM U", "user_name=SYSDBA",
       "Database already opened with engine instance, incompatible with current"},
      {"an unknown table", db.Name(), "SELECT X FROM NOPE", login, "Table unknown"},
      {"an unknown column", db.Name(), "SELECT NOPE FROM U", login, "Column unknown"},
      {"a syntax error", db.Name(), "SELEC 1 FROM U", login, "Token unknown - line 1, column 1"},
      {"a missing file", fbtest::ServerName(db.Path() + ".missing"), "SELECT S FROM U", login,
       "Error while trying to open file"},
      {"a wrong password", db.Name(), "SELECT S FROM U", wrongPassword,
       "Your user name and password are not defined. Ask your database administrator to set up a "
       "Firebird login"},
      // An unknown lc_ctype never reaches the server under StrictXml: the
      // add-in refuses it with its own message.
  };

  // The server holds the file open for the embedded engine to meet.
  dbaccess::TIBDatabase held;
  held.SetDatabaseName(db.Name());
  held.SetParams(db.Params());
  held.SetLoginPrompt(false);
  held.Open();

  AddIn addIn(RRD_ADDIN_PATH);
  rrdtest::Session session(addIn);
  rrdtest::TempDir dir("server-messages");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p;
    p.Wide(Utf8ToUtf16(c.database)).Wide(Utf8ToUtf16(c.sql)).Wide(Utf8ToUtf16(dir.File("x.xml")))
        .Wide(Utf8ToUtf16(c.lines));
    ASSERT_FALSE(session.Call(p));
    const std::vector<std::string> lines = LinesOf(session.Message());
    ASSERT_NE(std::find(lines.begin(), lines.end(), c.telling), lines.end()) << session.Message();
    bool found = false;
    for (const auto& row : rows) {
      if (row.empty() || !Spells(row.front(), lines.front())) continue;
      for (const std::string& span : row) found = found || Spells(span, c.telling);
    }
    EXPECT_TRUE(found) << "no row begins with \"" << lines.front() << "\" and holds \"" << c.telling
                       << "\"";
  }
  held.Close();
}

}  // namespace
