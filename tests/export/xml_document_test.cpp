// The document through a fake row source: the same bytes whether it stays
// in memory or spills to the temporary file, and what saving does to the
// output file.
#include "export/xml_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fbtest.h"
#include "support/files.h"
#include "support/plain_document.h"
#include "support/xml_reader.h"
#include "v8napi/text.h"

namespace rrdexport {
namespace {

namespace fs = std::filesystem;

using FakeColumn = plaindoc::Column;
using FakeRow = plaindoc::Row;
using plaindoc::HeldValues;

std::string ReadFile(const std::string& path) { return rrdtest::FileText(path); }

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fbtest::UniquePath("document", "");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the document to `name` in the test's directory; true when it spilled.
  bool Write(const std::string& name, const std::vector<FakeColumn>& columns,
             const std::vector<FakeRow>& rows, std::size_t threshold, std::size_t block,
             char decimal = '.', XmlRules rules = XmlRules::Plain) {
    const std::string path = dir_ + "/" + name;
    XmlDocument document(path, v8napi::AnsiToWide(path), decimal, ':', rules, threshold, block);
    document.Begin();
    for (const FakeColumn& c : columns) document.AddField(c.name, c.kind, c.size);
    document.BeginRows();
    for (const FakeRow& row : rows) document.AddRow(HeldValues(row));
    document.Complete();
    document.Save();
    return document.Spilled();
  }

  std::string dir_;
};

// A mix of every kind, with values that need escaping, trimming, and pieces
// longer than their column said.
void MixedRows(std::vector<FakeColumn>& columns, std::vector<FakeRow>& rows, int count) {
  columns = {{"id", ValueKind::Number, 0},   {" name ", ValueKind::Text, 12},
             {"born", ValueKind::Date, 0},   {"memo", ValueKind::Blob, 0},
             {std::string(70, 'x'), ValueKind::Text, 3}};
  std::mt19937 rng(11);
  const char alphabet[] = "ab <>&'\"\t\xC0\xFF";
  for (int r = 0; r < count; ++r) {
    std::string text, memo, longText;
    for (int i = static_cast<int>(rng() % 16); i > 0; --i) text += alphabet[rng() % (sizeof alphabet - 1)];
    for (int i = static_cast<int>(rng() % (r % 50 == 0 ? 20000 : 40)); i > 0; --i)
      memo += alphabet[rng() % (sizeof alphabet - 1)];
    for (int i = static_cast<int>(rng() % 9); i > 0; --i) longText += "<&";
    rows.push_back({std::to_string(r * 7919 - 50000), text, r % 5 == 0 ? "" : "01.03.2024", memo, longText});
  }
}

TEST_F(DocumentTest, TheSameBytesInMemoryAndSpilled) {
  std::vector<FakeColumn> columns;
  std::vector<FakeRow> rows;
  MixedRows(columns, rows, 3000);
  for (const XmlRules rules : {XmlRules::Strict, XmlRules::Plain}) {
    SCOPED_TRACE(rules == XmlRules::Strict ? "strict" : "plain");
    const std::string expected = plaindoc::Document(columns, rows, rules);
    ASSERT_FALSE(expected.empty());
    struct Case {
      const char* what;
      std::size_t threshold, block;
      bool spills;
    } cases[] = {
        {"held in memory, in many blocks", std::size_t{64} << 20, 4096, false},
        {"held in memory, one block", std::size_t{64} << 20, std::size_t{64} << 20, false},
        {"spilled early through a small block", 8192, 1024, true},
        {"spilled through blocks smaller than a row's room", 1, 16, true},
        {"spilled at the defaults' proportions", expected.size() / 4, expected.size() / 16, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A small document that never spilled is still written through a
      // temporary file, so either way it came from one.
      EXPECT_EQ(Write("out.xml", columns, rows, c.threshold, c.block, '.', rules), true);
      EXPECT_EQ(ReadFile(dir_ + "/out.xml"), expected);
      EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.xml"});
    }
    if (rules == XmlRules::Strict) {
      // What a reader gets back is what the rows hold, after the end-trim.
      const rrdtest::XmlTable read = rrdtest::ReadXmlTable(expected);
      ASSERT_EQ(read.error, "");
      ASSERT_EQ(read.rows.size(), rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t i = 0; i < columns.size(); ++i)
          ASSERT_EQ(read.rows[r][i], TrimBlanks(rows[r][i])) << "row " << r << ", column " << i;
    }
    // No rows, no columns.
    EXPECT_TRUE(Write("empty.xml", {}, {}, 1, 1, '.', rules));
    EXPECT_EQ(ReadFile(dir_ + "/empty.xml"), plaindoc::Document({}, {}, rules));
    // Separators that need escaping take the escaping path for numbers.
    const std::vector<FakeColumn> number = {{"n", ValueKind::Number, 0}};
    EXPECT_TRUE(Write("sep.xml", number, {{"1&5"}, {"-2"}}, 1, 1, '&', rules));
    EXPECT_EQ(ReadFile(dir_ + "/sep.xml"), plaindoc::Document(number, {{"1&5"}, {"-2"}}, rules));
    fs::remove(dir_ + "/empty.xml");
    fs::remove(dir_ + "/sep.xml");
  }
}

// Under Strict a name or a value XML cannot hold fails the document with
// the refusal, wherever it stands: in memory or spilled, in a short text or
// in a piece of a long blob. Nothing is left behind.
TEST_F(DocumentTest, RefusalsLeaveNoFile) {
  const std::string blob = std::string(10000, 'b') + '\x1d' + std::string(5000, 'c');
  struct Case {
    const char* what;
    std::vector<FakeColumn> columns;
    std::vector<FakeRow> rows;
    std::string refusal;
  } cases[] = {
      {"a name", {{"id", ValueKind::Number, 0}, {"rdb$x", ValueKind::Text, 5}}, {},
       "Column 2 is named \"RDB$X\", which is not an XML name (\"$\" at position 4): give the "
       "column an alias"},
      {"a short text",
       {{"id", ValueKind::Number, 0}, {"t", ValueKind::Text, 5}},
       {{"1", "a\tb"}, {"2", "a\x07"}, {"3", "\x01\x02"}, {"4", "x\x0by"}},
       "Row 4, column \"T\" holds the character U+000B, which an XML document cannot hold"},
      {"a text longer than its column said",
       {{"t", ValueKind::Text, 2}},
       {{std::string(100, 'a') + '\x98' + "z"}},
       "Row 1, column \"T\" holds the byte 0x98, which is no character in WINDOWS-1251"},
      {"a piece of a blob", {{"m", ValueKind::Blob, 0}}, {{"x"}, {blob}},
       "Row 2, column \"M\" holds the character U+001D, which an XML document cannot hold"},
      {"a number whose separator is a control", {{"n", ValueKind::Number, 0}}, {{"1\x01" "5"}},
       "Row 1, column \"N\" holds the character U+0001, which an XML document cannot hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t threshold : {std::size_t{1}, std::size_t{64} << 20}) {
      std::string expected;
      EXPECT_EQ(plaindoc::Document(c.columns, c.rows, XmlRules::Strict, &expected), "");
      EXPECT_EQ(expected, c.refusal);
      try {
        Write("out.xml", c.columns, c.rows, threshold, 64,
              c.columns[0].kind == ValueKind::Number ? '\x01' : '.', XmlRules::Strict);
        ADD_FAILURE() << "not refused";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
      EXPECT_EQ(Entries(dir_), std::vector<std::string>{});
    }
  }
}

TEST_F(DocumentTest, ReplacingKeepsTheModeAndALinkAndWritesAHardLinkInPlace) {
  const std::vector<FakeColumn> columns = {{"n", ValueKind::Number, 0}};
  const std::vector<FakeRow> rows = {{"1"}, {"2"}};
  const std::string expected = plaindoc::Document(columns, rows);
  const std::string out = dir_ + "/out.xml";

  // A new file: 0666 less the umask.
  const mode_t mask = ::umask(027);
  Write("out.xml", columns, rows, 1, 64);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A replaced file keeps its mode.
  ASSERT_EQ(::chmod(out.c_str(), 0604), 0);
  Write("out.xml", columns, {{"3"}}, 1, 64);
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(ReadFile(out), plaindoc::Document(columns, {{"3"}}));

  // A link stays a link; its target is replaced.
  fs::create_directories(dir_ + "/real");
  std::ofstream(dir_ + "/real/target.xml") << "old";
  fs::create_symlink("real/target.xml", dir_ + "/link.xml");
  Write("link.xml", columns, rows, 1, 64);
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.xml"));
  EXPECT_EQ(ReadFile(dir_ + "/real/target.xml"), expected);
  EXPECT_EQ(Entries(dir_ + "/real"), std::vector<std::string>{"target.xml"});

  // A file with a second hard link: both names see the new document.
  fs::create_hard_link(out, dir_ + "/other.xml");
  Write("out.xml", columns, rows, 1, 64);
  EXPECT_EQ(ReadFile(dir_ + "/other.xml"), expected);
  EXPECT_EQ(ReadFile(out), expected);
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

}  // namespace
}  // namespace rrdexport
