// A parameter reaches the server and the file system as the caller wrote it,
// or the call is refused before anything is sent: a zero character is not
// cut at, a character the code page lacks is not replaced. The client
// library under the add-in counts its calls, so "nothing sent" is seen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "faultclient/faultclient_control.h"
#include "harden/harden_support.h"

namespace {

using namespace harden;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kSetup =
    "CREATE TABLE T (ID INTEGER);\n"
    "INSERT INTO T VALUES (1); INSERT INTO T VALUES (2); INSERT INTO T VALUES (3);\n"
    "COMMIT;\n";

std::u16string U(const std::string& utf8) { return Utf8ToUtf16(utf8); }

TEST(UnalteredInput, ZerosAndMissingCharactersAreRefusedBeforeAnythingIsSent) {
  FBTEST_REQUIRE_SERVER();
  const fbtest::TestDatabase database = fbtest::TestDatabase::Create(
      fbtest::Where::kServer, fbtest::DatabaseOptions{3, "WIN1251", kSetup});
  const fbtest::TestDatabase* db = &database;
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient(RRD_FAULTCLIENT_PATH));
  const faultclient::Control control(RRD_FAULTCLIENT_PATH);
  TempDir dir("unaltered");
  const std::u16string name = U(db->Name()), out = U(dir.File("out.xml"));
  const std::u16string lines = U(JoinLines(db->Params()));
  const std::u16string select = u"SELECT ID FROM T";
  const auto at = [](const std::u16string& s) { return std::to_string(s.size() + 1); };
  const std::u16string zero(1, u'\0');
  struct Case {
    const char* what;
    std::u16string database, sql, output, params;
    std::string message;
    bool narrow = false;  // the parameters as 8-bit strings
  } cases[] = {
      {"a zero in the database name", name + zero + u"junk", select, out, lines,
       "The database name contains a zero character at position " + at(name)},
      {"a zero in an 8-bit database name", name + zero + u"junk", select, out, lines,
       "The database name contains a zero character at position " + at(name), true},
      {"positions count the blanks trimmed off", u"  " + name + zero + u"x", select, out, lines,
       "The database name contains a zero character at position " + at(u"  " + name)},
      // Cut at the zero, this would delete every row.
      {"a zero in the SQL text", name, u"DELETE FROM T" + zero + u" WHERE ID = 1", out, lines,
       "The SQL text contains a zero character at position 14"},
      {"a zero in the output file name", name, select, out + zero + u".bak", lines,
       "The output file name contains a zero character at position " + at(out)},
      {"a zero in the connection parameters", name, select, out, lines + zero + u"junk",
       "The connection parameters contain a zero character at position " + at(lines)},
      {"a CJK character in the SQL text", name, u"SELECT '中' FROM T", out, lines,
       "The SQL text contains a character that WINDOWS-1251 cannot represent (U+4E2D) at position 9"},
      {"a character beyond the BMP counts two units", name, u"SELECT '😀', '中' FROM T", out, lines,
       "The SQL text contains a character that WINDOWS-1251 cannot represent (U+1F600) at position 9"},
      // The lines reach the client in UTF-8: only what UTF-8 cannot hold is refused.
      {"an unpaired surrogate in the connection parameters", name, select, out,
       lines + u"sql_role_name=\xD800x", "The connection parameters contain a character that "
       "UTF-8 cannot represent (U+D800) at position " + std::to_string(lines.size() + 15)},
      // A file name goes to the system in the caller's characters: only the zero is refused.
      {"a zero after Greek in the output file name", name, select,
       U(dir.File("αβγ")) + zero + u".xml", lines,
       "The output file name contains a zero character at position " + at(U(dir.File("αβγ")))},
  };
  Session session(addIn.Get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    control.Reset();
    Params p;
    if (c.narrow) {
      p.Narrow(Utf16ToUtf8(c.database)).Narrow(Utf16ToUtf8(c.sql)).Narrow(Utf16ToUtf8(c.output))
          .Narrow(Utf16ToUtf8(c.params));
    } else {
      p.Wide(c.database).Wide(c.sql).Wide(c.output).Wide(c.params);
    }
    EXPECT_FALSE(session.Execute(p));
    EXPECT_THAT(session.Messages(), ElementsAre(c.message));
    EXPECT_EQ(control.Calls(RunEntry("isc_attach_database")), 0) << "the call reached the server";
    EXPECT_EQ(control.Calls(RunEntry("isc_dsql_prepare")), 0);
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "the call wrote a file";
  }
  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM T"), "3");
  // The counts see a call that is sent.
  control.Reset();
  Params good;
  good.Wide(name).Wide(select).Wide(out).Wide(lines);
  EXPECT_TRUE(session.Execute(good)) << ::testing::PrintToString(session.Messages());
  EXPECT_EQ(control.Calls(RunEntry("isc_attach_database")), 1);
  EXPECT_EQ(control.Calls(RunEntry("isc_dsql_prepare")), 1);
  // Names the code page lacks are written exactly, each to its own file.
  fs::remove(dir.File("out.xml"));
  const struct {
    const char* file;
    std::u16string id;
  } names[] = {{"αβγ.xml", u"1"}, {"中文字.xml", u"2"}};
  for (const auto& n : names) {
    Params p;
    p.Wide(name).Wide(u"SELECT ID FROM T WHERE ID = " + n.id).Wide(U(dir.File(n.file))).Wide(lines);
    EXPECT_TRUE(session.Execute(p)) << ::testing::PrintToString(session.Messages());
  }
  std::set<std::string> listed;
  for (const auto& e : fs::directory_iterator(dir.Path())) listed.insert(e.path().filename().string());
  EXPECT_THAT(listed, ElementsAre("αβγ.xml", "中文字.xml"));
  for (const auto& n : names)
    EXPECT_THAT(ReadText(dir.File(n.file)).value_or(""), HasSubstr("ID=\"" + Utf16ToUtf8(n.id) + "\""));
  EXPECT_EQ(session.memory.Report(), "");
}

}  // namespace
