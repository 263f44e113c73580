// Under StrictXml a document names the set its bytes are in, and holds only
// what every reader takes: the connection's set or the code page's, never
// bytes of one under the name of another; a zero byte in text refused, not
// cut; names by both XML name rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/document_text.h"
#include "export/export_fixture.h"
#include "support/addin.h"
#include "support/fbtest.h"
#include "v8napi/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace v8host;
using fbtest::Where;
using hosttest::Cp1251;
using rrdtest::Document;
using rrdtest::JoinLines;
using rrdtest::Session;

// "Рус" in KOI8-R.
const char kRusKoi8[] = "\xF2\xD5\xD3";

class DeclaredSetTest : public rrdtest::ExportFixture {
 protected:
  // A call with the database's login and `extra` lines (no lc_ctype unless
  // they give one), through `session`.
  static bool CallWith(Session& session, const fbtest::TestDatabase& db, const std::u16string& sql,
                       const std::string& output, const std::vector<std::string>& extra) {
    std::vector<std::string> lines = db.Params();
    lines.insert(lines.end(), extra.begin(), extra.end());
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(sql).Wide(Utf8ToUtf16(output)).Wide(Utf8ToUtf16(JoinLines(lines)));
    return session.Call(p);
  }
};

// 'A', a zero byte, 'B' in every kind of text column and in an expression:
// refused with row, column and U+0000, nothing written; without StrictXml
// the value ends at the zero, as it always has.
TEST_P(DeclaredSetTest, AZeroByteInTextIsRefusedNotCut) {
  const auto db = Make("WIN1251",
                       "CREATE TABLE Z (ID INTEGER, V VARCHAR(10), C CHAR(6),"
                       " O VARCHAR(10) CHARACTER SET OCTETS);\n"
                       "INSERT INTO Z VALUES (1, 'A' || ASCII_CHAR(0) || 'B',"
                       " 'A' || ASCII_CHAR(0) || 'B', x'410042');\nCOMMIT;\n");
  const std::string out = Output("zero");
  rrdtest::AddInCopy plain(RRD_ADDIN_PATH, "StrictXml = no\n");
  Session plainSession(plain.Get());
  const struct {
    const char* column;
    const char16_t* sql;
  } cases[] = {
      {"V", u"SELECT V FROM Z"},
      {"C", u"SELECT C FROM Z"},
      {"O", u"SELECT O FROM Z"},
      {"E", u"SELECT 'A' || ASCII_CHAR(0) || 'B' AS E FROM RDB$DATABASE"},
  };
  for (const auto& c : cases) {
    for (const char* lcCtype : {"WIN1251", "UTF8"}) {
      SCOPED_TRACE(std::string(c.column) + " " + lcCtype);
      rrdtest::WriteText(out, "previous\r\n");
      EXPECT_FALSE(Call(db, c.sql, out, lcCtype));
      EXPECT_EQ(component().Message(), std::string("Row 1, column \"") + c.column +
                                           "\" holds the character U+0000, which an XML document "
                                           "cannot hold");
      EXPECT_EQ(rrdtest::FileText(out), "previous\r\n");
    }
    SCOPED_TRACE(std::string(c.column) + " StrictXml = no");
    ASSERT_TRUE(CallWith(plainSession, db, c.sql, out, {"lc_ctype=WIN1251"})) << plainSession.Message();
    EXPECT_EQ(rrdtest::FileText(out), Document({c.column}, {{"A"}}));
  }
}

// UNICODE_FSS is UTF-8: declared so, and read back as the database holds it.
TEST_P(DeclaredSetTest, UnicodeFssIsDeclaredUtf8) {
  const std::string out = Output("fss");
  for (const char* charset : {"UTF8", "WIN1251"}) {
    SCOPED_TRACE(charset);
    const std::string setup = std::string("CREATE TABLE T (V VARCHAR(10));\nINSERT INTO T VALUES ('") +
                              (std::string(charset) == "UTF8" ? "Рус" : Cp1251(u"Рус")) +
                              "');\nCOMMIT;\n";
    const auto db = Make(charset, setup);
    for (const char* fss : {"UNICODE_FSS", "UTF_FSS"}) {
      ASSERT_TRUE(Call(db, u"SELECT V AS \"Имя\" FROM T WHERE V = 'Рус'", out, fss)) << component().Message();
      EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"Имя"}, {{"Рус"}}, "UTF-8"));
    }
  }
}

// A set the document could not declare for every reader refuses the call
// before it connects: the database does not even exist.
TEST_P(DeclaredSetTest, ASetWithoutDeclarationIsRefusedBeforeConnecting) {
  const std::string out = Output("sjis");
  const std::string missing = fbtest::UniquePath("missing", ".fdb");
  for (const char* set : {"SJIS_0208", "GBK", "EUCJ_0208", "BIG_5", "GB18030", "OCTETS"}) {
    SCOPED_TRACE(set);
    std::vector<std::string> lines = fbtest::ServerParams();
    lines.push_back(std::string("lc_ctype=") + set);
    Params p;
    p.Wide(Utf8ToUtf16(GetParam() == Where::kServer ? fbtest::ServerName(missing) : missing))
        .Wide(u"SELECT 1 AS N FROM RDB$DATABASE")
        .Wide(Utf8ToUtf16(out))
        .Wide(Utf8ToUtf16(JoinLines(lines)));
    EXPECT_FALSE(component().Call(p));
    EXPECT_EQ(component().Message(), std::string("lc_ctype=") + set +
                                         " has no XML declaration here: pass lc_ctype=UTF8, and "
                                         "the server converts to it");
    EXPECT_FALSE(fs::exists(out));
  }
}

// No lc_ctype, or NONE: the server converts the columns to the code page's
// set, which the document declares; what it lacks fails with the server's
// message instead of reaching the file in another set's bytes.
TEST_P(DeclaredSetTest, WithoutACharacterSetTheCodePagesSetIsAskedFor) {
  const std::string out = Output("no-lc-ctype");
  const auto utf8 = Make("UTF8",
                         "CREATE TABLE T (ID INTEGER, V VARCHAR(20));\n"
                         "INSERT INTO T VALUES (1, 'Москва');\n"
                         "INSERT INTO T VALUES (2, 'Қазақ');\nCOMMIT;\n");
  const auto win1251 = Make("WIN1251", "CREATE TABLE T (ID INTEGER, V VARCHAR(20));\n"
                                       "INSERT INTO T VALUES (1, '" + Cp1251(u"Москва") + "');\nCOMMIT;\n");
  const auto none = Make("NONE", "CREATE TABLE T (ID INTEGER, V VARCHAR(20));\n"
                                 "INSERT INTO T VALUES (1, x'CCEEF1EAE2E0');\nCOMMIT;\n");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"lc_ctype=NONE"}}) {
    SCOPED_TRACE(extra.empty() ? "no lc_ctype" : "NONE");
    for (const fbtest::TestDatabase* db : {&utf8, &win1251, &none}) {
      ASSERT_TRUE(CallWith(component(), *db, u"SELECT V FROM T WHERE ID = 1", out, extra))
          << component().Message();
      EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"V"}, {{Cp1251(u"Москва")}}));
    }
    // The literal travels in the code page too, and finds its row (the
    // server compares in the literal's set: the Kazakh row is kept out).
    ASSERT_TRUE(CallWith(component(), utf8, u"SELECT ID FROM T WHERE ID = 1 AND V = 'Москва'", out, extra))
        << component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"ID"}, {{"1"}}));
    rrdtest::WriteText(out, "previous\r\n");
    EXPECT_FALSE(CallWith(component(), utf8, u"SELECT V FROM T WHERE ID = 2", out, extra));
    EXPECT_NE(component().Message().find("Cannot transliterate character between character sets"),
              std::string::npos)
        << component().Message();
    EXPECT_EQ(rrdtest::FileText(out), "previous\r\n");
  }
}

// A code page other than WINDOWS-1251, without lc_ctype: its own set asked
// for, declared, and read back exactly.
TEST_P(DeclaredSetTest, TheCodePagesOwnSetIsDeclared) {
  const auto db = Make("UTF8", "CREATE TABLE T (V VARCHAR(20));\nINSERT INTO T VALUES ('Рус');\nCOMMIT;\n");
  const std::string out = Output("code-page");
  const struct {
    const char* codePage;
    const char* declared;
    std::string value;  // "Рус" in it
  } cases[] = {{"KOI8-R", "KOI8-R", kRusKoi8}, {"UTF-8", "UTF-8", "Рус"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    rrdtest::AddInCopy copy(RRD_ADDIN_PATH, std::string("CodePage = ") + c.codePage + "\n");
    Session session(copy.Get());
    ASSERT_TRUE(CallWith(session, db, u"SELECT V FROM T WHERE V = 'Рус'", out, {})) << session.Message();
    EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"V"}, {{c.value}}, c.declared));
  }
}

// Names both rules take, judged on the connection's own characters.
TEST_P(DeclaredSetTest, NamesAreThoseEveryReaderTakes) {
  const auto db = Make("UTF8", "");
  const std::string out = Output("names");
  const struct {
    const char* lcCtype;
    const char16_t* alias;
    const char* fault;  // in UTF-8, as the message comes back
  } cases[] = {
      {"WIN1251", u"№", "\"№\" at position 1"},      {"WIN1251", u"N№", "\"№\" at position 2"},
      {"UTF8", u"A€", "\"€\" at position 2"},         {"UTF8", u"😀", "\"😀\" at position 1"},
      {"UTF8", u"A\u203FB", "\"‿\" at position 2"},  {"WIN1252", u"A×B", "\"×\" at position 2"},
      {"WIN1252", u"«X»", "\"«\" at position 1"},     {"ISO8859_1", u"N°", "\"°\" at position 2"},
      {"KOI8R", u"A─B", "\"─\" at position 2"},       {"DOS866", u"A═B", "\"═\" at position 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcCtype) + " " + Utf16ToUtf8(c.alias));
    rrdtest::WriteText(out, "previous\r\n");
    EXPECT_FALSE(Call(db, u"SELECT 1 AS \"" + std::u16string(c.alias) + u"\" FROM RDB$DATABASE", out, c.lcCtype));
    EXPECT_EQ(component().Message(), "Column 1 is named \"" + Utf16ToUtf8(c.alias) +
                                         "\", which is not an XML name (" + c.fault +
                                         "): give the column an alias");
    EXPECT_EQ(rrdtest::FileText(out), "previous\r\n");
  }
  // Their letters pass.
  ASSERT_TRUE(Call(db, u"SELECT 1 AS \"Straße\", 2 AS \"Ñu\" FROM RDB$DATABASE", out, "WIN1252"))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"STRA\xDF" "E", "\xD1" "U"}, {{"1", "2"}},
                                  "WINDOWS-1252"));
}

INSTANTIATE_TEST_SUITE_P(Both, DeclaredSetTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

// A lone surrogate has no UTF-8 form: sent with "?" instead, the name would
// open another file.
TEST(DeclaredSet, ALoneSurrogateInTheDatabaseNameIsRefused) {
  v8host::AddIn addIn(RRD_ADDIN_PATH);
  Session session(addIn);
  const std::string out = fbtest::UniquePath("surrogate", ".xml");
  Params p;
  p.Wide(u"/tmp/db" + std::u16string(1, char16_t(0xD800)) + u".fdb")
      .Wide(u"SELECT 1 AS N FROM RDB$DATABASE")
      .Wide(Utf8ToUtf16(out))
      .Wide(u"user_name=SYSDBA");
  EXPECT_FALSE(session.Call(p));
  EXPECT_EQ(session.Message(),
            "The database name contains a character that UTF-8 cannot represent (U+D800) at position 8");
  EXPECT_FALSE(fs::exists(out));
}

// A code page the table lacks cannot be declared: a settings error under
// StrictXml, today's behaviour without it.
TEST(DeclaredSet, ACodePageWithoutDeclarationIsASettingsError) {
  rrdtest::AddInCopy strict(RRD_ADDIN_PATH, "# a comment\nCodePage = MACINTOSH\n");
  Session session(strict.Get());
  const std::string out = fbtest::UniquePath("macintosh", ".xml");
  Params p;
  p.Wide(u"/tmp/none.fdb").Wide(u"SELECT 1 AS N FROM RDB$DATABASE").Wide(Utf8ToUtf16(out));
  EXPECT_FALSE(session.Call(p));
  EXPECT_EQ(session.Message(), "Settings file \"" + strict.Beside() +
                                   "\", line 2: CodePage MACINTOSH has no XML declaration here");
  rrdtest::AddInCopy plain(RRD_ADDIN_PATH, "CodePage = MACINTOSH\nStrictXml = no\n");
  Session plainSession(plain.Get());
  Params q;
  q.Wide(u"/tmp/none.fdb").Wide(u"SELECT 1 AS N FROM RDB$DATABASE").Wide(Utf8ToUtf16(out));
  EXPECT_FALSE(plainSession.Call(q));
  EXPECT_EQ(plainSession.Message().find("Settings file"), std::string::npos) << plainSession.Message();
}

}  // namespace
