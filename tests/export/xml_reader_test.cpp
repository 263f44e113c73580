// The text rules against a real reader, byte by byte: what the strict rules
// write, the reader takes and gives back exactly; what they refuse, written
// the plain way, the reader refuses or changes; a name the rules take, the
// reader takes, and one they refuse, it refuses.
#include <gtest/gtest.h>

#include <string>

#include "export/xml_text.h"
#include "support/xml_reader.h"

namespace rrdexport {
namespace {

std::string OneValue(const std::string& name, const std::string& escaped) {
  return "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n"
         "\t\t<FIELD NAME=\"" + name + "\"/>\r\n\t</FIELDS>\r\n\t<DATA>\r\n\t\t<ROW  " + name +
         "=\"" + escaped + "\" />\r\n\t</DATA>\r\n</TABLE>\r\n";
}

TEST(XmlReader, EveryByteOfAValueReadsBackExactlyOrIsRefused) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string value = std::string("a") + static_cast<char>(b) + "b";
    std::string strict;
    if (AppendXmlEscaped(strict, value, XmlRules::Strict)) {
      const rrdtest::XmlTable read = rrdtest::ReadXmlTable(OneValue("V", strict));
      ASSERT_EQ(read.error, "");
      ASSERT_EQ(read.rows.size(), 1u);
      EXPECT_EQ(read.rows[0], std::vector<std::string>{value});
      continue;
    }
    // Refused: as it is, the byte would break the document or be lost.
    std::string plain;
    ASSERT_TRUE(AppendXmlEscaped(plain, value, XmlRules::Plain));
    const rrdtest::XmlTable read = rrdtest::ReadXmlTable(OneValue("V", plain));
    if (read.error.empty()) {
      ASSERT_EQ(read.rows.size(), 1u);
      EXPECT_NE(read.rows[0], std::vector<std::string>{value});
    }
  }
  // Under the plain rules a reader folds line breaks and tabs into blanks.
  for (const char* value : {"a\tb", "a\nb", "a\rb"}) {
    std::string plain;
    AppendXmlEscaped(plain, value, XmlRules::Plain);
    const rrdtest::XmlTable read = rrdtest::ReadXmlTable(OneValue("V", plain));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.rows[0], std::vector<std::string>{"a b"});
  }
}

TEST(XmlReader, ANameIsTakenWhereTheRulesTakeIt) {
  for (int b = 1; b < 256; ++b) {
    if (b == '"') continue;  // it ends the FIELD line's value: no name at all
    const char c = static_cast<char>(b);
    for (const std::string& name : {std::string("A") + c, std::string(1, c) + "A"}) {
      SCOPED_TRACE(testing::PrintToString(name));
      const bool taken = XmlNameFault(name).empty();
      const rrdtest::XmlTable read = rrdtest::ReadXmlTable(OneValue(name, "1"));
      EXPECT_EQ(read.error.empty(), taken) << read.error;
      if (taken) {
        EXPECT_EQ(read.fields, std::vector<std::string>{name});
      }
    }
  }
}

}  // namespace
}  // namespace rrdexport
