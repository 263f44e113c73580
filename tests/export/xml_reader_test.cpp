// The text rules against a real reader, byte by byte: what the strict rules
// write, the reader takes and gives back exactly; what they refuse, written
// the plain way, the reader refuses or changes; a name the rules take, the
// reader takes, and one they refuse, it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/xml_text.h"
#include "support/xml_reader.h"
#include "v8napi/text.h"

namespace rrdexport {
namespace {

std::string OneValue(const std::string& name, const std::string& escaped,
                     const std::string& encoding = "WINDOWS-1251") {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n"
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

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) return out.append(1, static_cast<char>(c));
  const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  out.append(1, static_cast<char>((0xF00 >> n) | (c >> (6 * (n - 1)))));
  for (int k = n - 2; k >= 0; --k) out.append(1, static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  return out;
}

// Where the add-in and the readers differ on a name, at most a few shown.
struct Differences {
  std::size_t count = 0;
  std::string shown;
  void Check(const std::string& name, const std::string& fault, const std::string& read) {
    if (fault.empty() == read.empty()) return;
    if (++count <= 12)
      shown += testing::PrintToString(name) + (fault.empty() ? " taken, readers: " + read
                                                             : " refused (" + fault + "), readers take it") + "\n";
  }
};

// The reader itself: a name only the fifth edition's rules take is refused
// by expat, and so the document is.
TEST(XmlReader, BothReadersMustTakeTheDocument) {
  const rrdtest::XmlTable read = rrdtest::ReadXmlTable(OneValue("\xE2\x84\x96", "1", "UTF-8"));
  EXPECT_EQ(read.error.substr(0, 7), "expat: ") << read.error;
  EXPECT_EQ(rrdtest::ReadXmlTable(OneValue("N", "1", "UTF-8")).error, "");
}

// Every character of the BMP, and some above it, as a first and as a later
// character of a UTF-8 name: taken exactly where libxml2 and expat both take it.
TEST(XmlReader, AUtf8NameIsTakenExactlyWhereBothReadersTakeIt) {
  Differences differences;
  std::vector<char32_t> characters;
  for (char32_t c = 1; c <= 0xFFFF; ++c)
    if (c != '"' && !(c >= 0xD800 && c <= 0xDFFF)) characters.push_back(c);
  for (char32_t c : {0x10000, 0x1F600, 0x20000, 0x2FFFF, 0xE0100, 0xEFFFF, 0xF0000, 0x10FFFF})
    characters.push_back(c);
  for (char32_t c : characters) {
    std::string first = Utf8(c), later = "A";
    first.append("A");
    later.append(Utf8(c));
    for (const std::string& name : {first, later}) {
      const std::string fault = XmlNameFault(name, XmlRules::StrictUtf8);
      differences.Check(name, fault, rrdtest::ReadXmlTable(OneValue(name, "1", "UTF-8")).error);
    }
  }
  EXPECT_EQ(differences.count, 0u) << differences.shown;
}

// Every upper-half byte of the single-byte sets, first and later: the same.
TEST(XmlReader, ASingleByteNameIsTakenExactlyWhereBothReadersTakeIt) {
  for (const char* encoding : {"WINDOWS-1251", "WINDOWS-1252", "ISO-8859-1", "KOI8-R", "IBM866",
                               "ISO-8859-7", "WINDOWS-1250"}) {
    SCOPED_TRACE(encoding);
    const ByteSet* set = ByteSetNamed(encoding);
    ASSERT_NE(set, nullptr);
    Differences differences;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char c = static_cast<char>(b);
      for (const std::string& name : {std::string("A") + c, std::string(1, c) + "A"}) {
        const std::string fault = XmlNameFault(name, XmlRules::StrictBytes, set);
        differences.Check(name, fault, rrdtest::ReadXmlTable(OneValue(name, "1", encoding)).error);
      }
    }
    EXPECT_EQ(differences.count, 0u) << differences.shown;
  }
}

// The sets' table gives each byte the code point the system's converter
// (which libxml2 reads them with) gives it, and 0 exactly where it has none.
TEST(XmlReader, TheSingleByteTableIsTheConvertersMapping) {
  for (const char* encoding :
       {"WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254",
        "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258", "KOI8-R", "KOI8-U",
        "IBM866", "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
        "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-13"}) {
    SCOPED_TRACE(encoding);
    const ByteSet* set = ByteSetNamed(encoding);
    ASSERT_NE(set, nullptr);
    for (int b = 0x80; b <= 0xFF; ++b) {
      // A blank after it: WINDOWS-1255 and 1258 hold a letter back until
      // they see whether a combining mark follows.
      const std::u16string wide = v8napi::TextToWide(std::string(1, static_cast<char>(b)) + " ",
                                                     v8napi::Encoding{encoding, 0, false});
      ASSERT_EQ(wide.size(), 2u) << b;
      EXPECT_EQ(set->upper[b - 0x80], wide[0] == u'\uFFFD' ? 0 : wide[0]) << b;
    }
  }
}

}  // namespace
}  // namespace rrdexport
