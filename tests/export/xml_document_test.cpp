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
#include <string>
#include <vector>

#include "support/fbtest.h"
#include "support/files.h"
#include "support/plain_document.h"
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
             char decimal = '.') {
    const std::string path = dir_ + "/" + name;
    XmlDocument document(path, v8napi::AnsiToWide(path), decimal, ':', threshold, block);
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
  const std::string expected = plaindoc::Document(columns, rows);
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
    EXPECT_EQ(Write("out.xml", columns, rows, c.threshold, c.block), true);
    EXPECT_EQ(ReadFile(dir_ + "/out.xml"), expected);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.xml"});
  }
  // No rows, no columns.
  EXPECT_TRUE(Write("empty.xml", {}, {}, 1, 1));
  EXPECT_EQ(ReadFile(dir_ + "/empty.xml"), plaindoc::Document({}, {}));
  // Separators that need escaping take the escaping path for numbers.
  EXPECT_TRUE(Write("sep.xml", {{"n", ValueKind::Number, 0}}, {{"1&5"}, {"-2"}}, 1, 1, '&'));
  EXPECT_EQ(ReadFile(dir_ + "/sep.xml"), plaindoc::Document({{"n", ValueKind::Number, 0}}, {{"1&5"}, {"-2"}}));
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
