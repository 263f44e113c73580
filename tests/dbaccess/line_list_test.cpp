// Splitting a text into a line list, as parameter lines and statements are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbaccess/statement_text.h"

namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, BreaksAtEveryKindOfLineEnd) {
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR is two breaks
      {"a\r\n", {"a"}},            // a break at the very end adds no line
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {" a = b \r\n\r\n c", {" a = b ", "", " c"}},  // lines are not trimmed
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},     // the text ends at its NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(dbaccess::SplitLines(c.text), c.lines);
  }
}

}  // namespace
