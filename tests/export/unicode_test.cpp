// The connection's character set end to end: a UTF8 connection exports every
// character in a UTF-8 document, a single-byte set in its own encoding; the
// statement and the messages travel in it; database names reach the client
// in UTF-8 from any folder.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// Cyrillic, Kazakh letters outside WINDOWS-1251, CJK, a character beyond the
// BMP and a combining accent, in VARCHAR, CHAR and a text blob.
const char kUtf8Setup[] =
    "CREATE TABLE U (ID INTEGER, V VARCHAR(40), C CHAR(12), M BLOB SUB_TYPE TEXT);\n"
    "INSERT INTO U VALUES (1, 'Привет', 'Привет', 'Привет, мир');\n"
    "INSERT INTO U VALUES (2, 'Қазақстан ә', 'Қазақ', 'Қазақстан ә ү ө');\n"
    "INSERT INTO U VALUES (3, '中文字', '中文', '中文字 テスト');\n"
    "INSERT INTO U VALUES (4, 'emoji 😀', '😀', 'emoji 😀😀');\n"
    "INSERT INTO U VALUES (5, 'cafe\xCC\x81', 'e\xCC\x81', 'cafe\xCC\x81 и\xCC\x86');\n"
    "COMMIT;\n";

const std::vector<std::vector<std::string>> kUtf8Rows = {
    {"1", "Привет", "Привет", "Привет, мир"},
    {"2", "Қазақстан ә", "Қазақ", "Қазақстан ә ү ө"},
    {"3", "中文字", "中文", "中文字 テスト"},
    {"4", "emoji 😀", "😀", "emoji 😀😀"},
    {"5", "cafe\xCC\x81", "e\xCC\x81", "cafe\xCC\x81 и\xCC\x86"},
};

class UnicodeTest : public rrdtest::ExportFixture {
 protected:
  // One call of wide strings with the database's login and `lcCtype`.
  bool Run(const fbtest::TestDatabase& db, const std::u16string& sql, const std::string& output,
           const std::string& lcCtype) {
    return Call(db, sql, output, lcCtype);
  }
};

TEST_P(UnicodeTest, Utf8ConnectionExportsEveryCharacterAsWritten) {
  const auto db = Make("UTF8", kUtf8Setup);
  const std::string out = Output("utf8");
  // Literals of every kind in the statement, and Cyrillic and Kazakh aliases.
  ASSERT_TRUE(Run(db,
                  u"SELECT ID, V AS \"Имя\", C AS \"Қала\", M AS \"Мәтін\" FROM U WHERE V IN ('Привет',"
                  u" 'Қазақстан ә', '中文字', 'emoji 😀', 'cafe\u0301') ORDER BY ID",
                  out, "UTF8"))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"ID", "Имя", "Қала", "Мәтін"}, kUtf8Rows,
                                  "UTF-8"));

  // Each literal finds its own row.
  const struct {
    std::u16string condition;
    const char* id;
  } finds[] = {{u"V = 'Қазақстан ә'", "2"}, {u"C = '中文'", "3"}, {u"V = 'emoji 😀'", "4"},
               {u"C = 'e\u0301'", "5"}, {u"M LIKE '%и\u0306'", "5"}, {u"M LIKE '%テスト'", "3"}};
  for (const auto& f : finds) {
    SCOPED_TRACE(f.id);
    ASSERT_TRUE(Run(db, u"SELECT ID FROM U WHERE " + f.condition, out, "UTF8")) << component().Message();
    EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"ID"}, {{f.id}}, "UTF-8"));
  }
}

TEST_P(UnicodeTest, Win1251ConnectionToAUtf8DatabaseKeepsTodaysRules) {
  const auto db = Make("UTF8", kUtf8Setup);
  const std::string out = Output("utf8-1251");
  ASSERT_TRUE(Run(db, u"SELECT V, M FROM U WHERE ID = 1", out, "WIN1251")) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"V", "M"},
                                  {{Cp1251(u"Привет"), Cp1251(u"Привет, мир")}}));
  // A Kazakh row: the server cannot send it in WINDOWS-1251.
  EXPECT_FALSE(Run(db, u"SELECT V FROM U WHERE ID = 2", out, "WIN1251"));
  EXPECT_NE(component().Message().find("Cannot transliterate character between character sets"),
            std::string::npos)
      << component().Message();
  // And the statement is refused before it is sent when it holds one.
  EXPECT_FALSE(Run(db, u"SELECT V FROM U WHERE V = 'Қазақ'", out, "WIN1251"));
  EXPECT_EQ(component().Message(),
            "The SQL text contains a character that WINDOWS-1251 cannot represent (U+049A) at position 28");
}

TEST_P(UnicodeTest, Win1252ConnectionFindsAndDeclaresItsOwnLetters) {
  const auto db = Make("WIN1252",
                       "CREATE TABLE W (ID INTEGER, V VARCHAR(20), S VARCHAR(5));\n"
                       "INSERT INTO W VALUES (1, 'caf\xE9', 'gr\xFC\xDF');\n"
                       "INSERT INTO W VALUES (2, 'cafe', 'x');\nCOMMIT;\n");
  const std::string out = Output("1252");
  ASSERT_TRUE(Run(db, u"SELECT ID, V, S AS \"Straße\" FROM W WHERE V = 'café'", out, "WIN1252"))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"ID", "V", "STRA\xDF" "E"},
                                  {{"1", "caf\xE9", "gr\xFC\xDF"}}, "WINDOWS-1252"));
  // A byte WINDOWS-1252 leaves undefined cannot stand in its document; 0x98
  // (a character there, unlike in WINDOWS-1251) can.
  ASSERT_TRUE(Run(db, u"SELECT CAST(x'41987E' AS VARCHAR(5) CHARACTER SET NONE) AS RAW FROM RDB$DATABASE",
                  out, "WIN1252"))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"RAW"}, {{"A\x98~"}}, "WINDOWS-1252"));
  rrdtest::WriteText(out, "previous\r\n");
  EXPECT_FALSE(Run(db, u"SELECT CAST(x'418142' AS VARCHAR(5) CHARACTER SET NONE) AS RAW FROM RDB$DATABASE",
                   out, "WIN1252"));
  EXPECT_EQ(component().Message(),
            "Row 1, column \"RAW\" holds the byte 0x81, which is no character in WINDOWS-1252");
  EXPECT_EQ(rrdtest::FileText(out), "previous\r\n");
  // What WINDOWS-1252 lacks is refused by its own name.
  EXPECT_FALSE(Run(db, u"SELECT ID FROM W WHERE V = 'кафе'", out, "WIN1252"));
  EXPECT_EQ(component().Message(),
            "The SQL text contains a character that WINDOWS-1252 cannot represent (U+043A) at position 29");
}

TEST_P(UnicodeTest, NamesAreUniqueByTheConnectionsOwnLetters) {
  const auto db = Make("UTF8", "");
  const std::string out = Output("names");
  // In WINDOWS-1251's upper-casing the bytes of "и" would read as "Ш".
  ASSERT_TRUE(Run(db, u"SELECT 1 AS \"и\", 2 AS \"Ш\", 3 AS \"ә\", 4 AS \"Ә\" FROM RDB$DATABASE", out, "UTF8"))
      << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"и", "Ш", "ә", "Ә"}, {{"1", "2", "3", "4"}},
                                  "UTF-8"));
}

TEST_P(UnicodeTest, MessagesComeBackInTheConnectionsCharacterSet) {
  const auto db = Make("UTF8", "");
  const std::string out = Output("messages");
  for (const char* charset : {"UTF8", "WIN1251"}) {
    SCOPED_TRACE(charset);
    EXPECT_FALSE(Run(db, u"SELECT * FROM \"Таблица\"", out, charset));
    EXPECT_NE(component().Message().find("Table unknown\r\nТаблица\r\n"), std::string::npos)
        << component().Message();
  }
  EXPECT_FALSE(Run(db, u"SELECT * FROM \"Қала中\"", out, "UTF8"));
  EXPECT_NE(component().Message().find("Table unknown\r\nҚала中\r\n"), std::string::npos)
      << component().Message();
  // Under UTF-8 only what no encoding holds is refused.
  EXPECT_FALSE(Run(db, u"SELECT '" + std::u16string(1, char16_t(0xD83D)) + u"' FROM RDB$DATABASE", out, "UTF8"));
  EXPECT_EQ(component().Message(),
            "The SQL text contains a character that UTF-8 cannot represent (U+D83D) at position 9");
  EXPECT_FALSE(fs::exists(out));
}

// Bytes that are no UTF-8 (a NONE or OCTETS column, a binary blob) cannot
// stand in a UTF-8 document: refused with row, column and byte, the call
// rolled back, no file.
TEST_P(UnicodeTest, BytesThatAreNoUtf8AreRefusedInAUtf8Document) {
  const auto db = Make("UTF8",
                       "CREATE TABLE N (ID INTEGER, RAW VARCHAR(10) CHARACTER SET NONE,"
                       " OCT CHAR(4) CHARACTER SET OCTETS, BIN BLOB SUB_TYPE 0);\n"
                       "INSERT INTO N VALUES (1, x'D096D183D0BA', x'41424344', x'E4B8AD');\n"
                       "COMMIT;\n");
  const std::string out = Output("none-utf8");
  // As UTF-8 they pass whole.
  ASSERT_TRUE(Run(db, u"SELECT RAW, OCT, BIN FROM N", out, "UTF8")) << component().Message();
  EXPECT_TRUE(rrdtest::IsDocument(rrdtest::FileText(out), {"RAW", "OCT", "BIN"}, {{"Жук", "ABCD", "中"}},
                                  "UTF-8"));
  const struct {
    const char* column;
    const char* value;  // a hexadecimal literal
    const char* what;   // the refusal's end
  } cases[] = {
      {"RAW", "x'41FF'", "the byte 0xFF, which is no character in UTF-8"},
      {"RAW", "x'4198'", "the byte 0x98, which is no character in UTF-8"},  // a lone continuation
      {"RAW", "x'C0AF'", "the byte 0xC0, which is no character in UTF-8"},  // overlong
      {"RAW", "x'41D0'", "the byte 0xD0, which is no character in UTF-8"},  // cut short
      {"RAW", "x'EDA080'", "the byte 0xED, which is no character in UTF-8"},  // a surrogate
      {"RAW", "x'EFBFBE'", "the character U+FFFE, which an XML document cannot hold"},
      {"OCT", "x'CFF0E8E2'", "the byte 0xCF, which is no character in UTF-8"},  // WINDOWS-1251 bytes
      {"BIN", "x'410042'", "the character U+0000, which an XML document cannot hold"},
      {"BIN", "x'80'", "the byte 0x80, which is no character in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.value);
    rrdtest::WriteText(out, "previous\r\n");
    const std::string column(c.column);
    const std::string type = column == "BIN"   ? "BLOB SUB_TYPE 0"
                             : column == "OCT" ? "CHAR(4) CHARACTER SET OCTETS"
                                               : "VARCHAR(10) CHARACTER SET NONE";
    // The first row passes; the second holds the bytes.
    EXPECT_FALSE(Run(db, Utf8ToUtf16("SELECT ID, " + column + " FROM N WHERE ID = 1 UNION ALL SELECT 2, CAST(" +
                                     c.value + " AS " + type + ") FROM RDB$DATABASE"),
                     out, "UTF8"));
    EXPECT_EQ(component().Message(), "Row 2, column \"" + column + "\" holds " + c.what);
    EXPECT_EQ(rrdtest::FileText(out), "previous\r\n") << "an existing file is left as it was";
  }
}

// StrictXml = no: today's conversions and bytes whatever the connection's
// set: the statement in the code page, the document declared WINDOWS-1251
// around the server's bytes.
TEST_P(UnicodeTest, WithoutStrictXmlTheCodePageRulesAsBefore) {
  const auto db = Make("UTF8", kUtf8Setup);
  rrdtest::AddInCopy copy(rrdtest::DocumentLibrary(), "CodePage = WINDOWS-1251\nStrictXml = no\n");
  Session session(copy.Get());
  const std::string out = Output("plain-utf8");
  std::vector<std::string> lines = db.Params();
  lines.push_back("lc_ctype=UTF8");
  const auto call = [&](const std::u16string& sql) {
    Params p;
    p.Wide(Utf8ToUtf16(db.Name())).Wide(sql).Wide(Utf8ToUtf16(out)).Wide(Utf8ToUtf16(JoinLines(lines)));
    return session.Call(p);
  };
  ASSERT_TRUE(call(u"SELECT V FROM U WHERE ID IN (1, 4) ORDER BY ID")) << session.Message();
  EXPECT_EQ(rrdtest::FileText(out), Document({"V"}, {{"Привет"}, {"emoji 😀"}}));
  EXPECT_FALSE(call(u"SELECT V FROM U WHERE V = 'Қазақ'"));
  EXPECT_EQ(session.Message(),
            "The SQL text contains a character that WINDOWS-1251 cannot represent (U+049A) at position 28");
  // A Cyrillic literal goes in WINDOWS-1251 bytes, which a UTF8 connection cannot read.
  EXPECT_FALSE(call(u"SELECT V FROM U WHERE V = 'Привет'"));
  EXPECT_NE(session.Message().find("Malformed string"), std::string::npos) << session.Message();
}

INSTANTIATE_TEST_SUITE_P(Both, UnicodeTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

// A database in folders with Cyrillic names, reached from a host whose
// locale is UTF-8 (set before the library is loaded, as a platform process
// has it): the client opens the file by that locale's file names.
class CyrillicPathTest : public ::testing::TestWithParam<Where> {};

TEST_P(CyrillicPathTest, OpensFromAUtf8Locale) {
  if (GetParam() == Where::kServer) FBTEST_REQUIRE_SERVER();
  if (!fbtest::InNewProcess()) {
    const fbtest::ProcessResult run = fbtest::RunCurrentTestInNewProcess();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    return;
  }
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const fbtest::TestDatabase db = fbtest::TestDatabase::Create(
      GetParam(), fbtest::DatabaseOptions().DefaultCharset("UTF8").ScriptCharset("UTF8").Setup(
                      "CREATE TABLE T (V VARCHAR(20));\nINSERT INTO T VALUES ('Привет');\nCOMMIT;\n"));
  // Moved into the folders for the calls, and back for its removal.
  const fs::path folder = fs::path(fbtest::ScratchDir()) / ("Базы данных " + std::to_string(::getpid())) / "Отдел";
  fs::create_directories(folder);
  const fs::path moved = folder / "учёт.fdb";
  fs::rename(db.Path(), moved);
  struct Back {
    fs::path from, to, top;
    ~Back() {
      std::error_code ec;
      fs::rename(from, to, ec);
      fs::remove_all(top, ec);
    }
  } back{moved, db.Path(), folder.parent_path()};

  const std::string name =
      GetParam() == Where::kServer ? fbtest::ServerName(moved.string()) : moved.string();
  const rrdtest::TempDir dir("cyrillic-path");
  const std::string out = dir.File("out.xml");
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "StrictXml = yes" : "StrictXml = no");
    rrdtest::AddInCopy addIn(rrdtest::DocumentLibrary(), std::string("CodePage = WINDOWS-1251\nStrictXml = ") +
                                                 (strict ? "yes" : "no") + "\n");
    Session session(addIn.Get());
    for (const char* charset : {"UTF8", "WIN1251"}) {
      SCOPED_TRACE(charset);
      const bool utf8 = std::string(charset) == "UTF8";
      std::vector<std::string> lines = db.Params();
      lines.push_back(std::string("lc_ctype=") + charset);
      Params p;
      // Without StrictXml a UTF8 connection gets the statement in WINDOWS-1251:
      // only ASCII literals are read as written.
      p.Wide(Utf8ToUtf16(name))
          .Wide(utf8 && !strict ? u"SELECT V FROM T WHERE V <> 'x'" : u"SELECT V FROM T WHERE V = 'Привет'")
          .Wide(Utf8ToUtf16(out))
          .Wide(Utf8ToUtf16(JoinLines(lines)));
      ASSERT_TRUE(session.Call(p)) << session.Message();
      EXPECT_EQ(rrdtest::FileText(out), Document({"V"}, {{utf8 ? "Привет" : Cp1251(u"Привет")}},
                                                 utf8 && strict ? "UTF-8" : "WINDOWS-1251"));
    }
    // A narrow host string is in the code page, and reaches the client in UTF-8 too.
    std::vector<std::string> lines = db.Params();
    lines.push_back("lc_ctype=WIN1251");
    Params narrow;
    narrow.Narrow(Cp1251(Utf8ToUtf16(name))).Narrow("SELECT V FROM T").Narrow(out).Narrow(JoinLines(lines));
    EXPECT_TRUE(session.Call(narrow)) << session.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CyrillicPathTest, ::testing::Values(Where::kServer, Where::kEmbedded),
                         fbtest::WhereName);

}  // namespace
