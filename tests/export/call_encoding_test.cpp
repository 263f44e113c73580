// The encoding a call's connection character set chooses, and the text
// conversions in it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/call_encoding.h"
#include "v8napi/text.h"

namespace {

using rrdexport::DeclaredName;
using rrdexport::EncodingOfCharacterSet;
using rrdexport::StrictEncodingOfLines;

// Names match whatever their case ("utf8", "utf_fss"), but not with a space around them: " UTF8"
// falls back to the code page just as an empty or unknown name does. That fallback raises no error
// here, unlike the refusals of StrictEncodingOfLines.
TEST(CallEncoding, CharacterSetNamesChooseTheirEncoding) {
  const struct {
    const char* lcCtype;
    const char* declared;  // what the document declares
    const char* name;      // what messages name: null for the code page
  } cases[] = {
      {"UTF8", "UTF-8", "UTF-8"},         {"utf8", "UTF-8", "UTF-8"},
      {"UTF-8", "UTF-8", "UTF-8"},        {"WIN1251", "WINDOWS-1251", "WINDOWS-1251"},
      {"win_1252", "WINDOWS-1252", "WINDOWS-1252"},
      {"WIN1250", "WINDOWS-1250", "WINDOWS-1250"},
      {"WIN1258", "WINDOWS-1258", "WINDOWS-1258"},
      {"KOI8R", "KOI8-R", "KOI8-R"},      {"KOI8U", "KOI8-U", "KOI8-U"},
      {"DOS866", "IBM866", "IBM866"},     {"ISO8859_1", "ISO-8859-1", "ISO-8859-1"},
      {"LATIN2", "ISO-8859-2", "ISO-8859-2"},
      {"ISO8859_13", "ISO-8859-13", "ISO-8859-13"},
      // Firebird's older UTF-8.
      {"UNICODE_FSS", "UTF-8", "UTF-8"},  {"utf_fss", "UTF-8", "UTF-8"},
      {"SQL_TEXT", "UTF-8", "UTF-8"},
      // The code page and its declaration, as without lc_ctype.
      {"NONE", "WINDOWS-1251", nullptr},  {"OCTETS", "WINDOWS-1251", nullptr},
      {"SJIS_0208", "WINDOWS-1251", nullptr},
      {"GB18030", "WINDOWS-1251", nullptr},
      {" UTF8", "WINDOWS-1251", nullptr}, {"", "WINDOWS-1251", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lcCtype);
    const v8napi::Encoding e = EncodingOfCharacterSet(c.lcCtype);
    EXPECT_STREQ(DeclaredName(e), c.declared);
    if (c.name == nullptr) {
      EXPECT_EQ(e.name, nullptr);
    } else {
      // An ASSERT ends the whole test, not just this row, so the checks below it run only with a
      // name present.
      ASSERT_NE(e.name, nullptr);
      EXPECT_STREQ(e.name, c.name);
      EXPECT_TRUE(v8napi::Converts(e)) << "iconv lacks it";
    }
  }
}

// Later lines override earlier ones, and ISC_DPB_LC_CTYPE counts as the same setting as lc_ctype.
// In the third row SJIS_0208 would be refused on its own, but the UTF8 after it wins, so only the
// last value is judged. The last row relies on the current code page being WINDOWS-1251, which
// this test doesn't set itself.
TEST(CallEncoding, TheLastLcCtypeLineCounts) {
  const struct {
    std::vector<std::string> lines;
    const char* encoding;
  } cases[] = {
      {{"lc_ctype=WIN1251", "ISC_DPB_LC_CTYPE=UTF8"}, "UTF-8"},
      {{"lc_ctype=UTF8", "lc_ctype=KOI8R"}, "KOI8-R"},
      {{"lc_ctype=SJIS_0208", "lc_ctype=UTF8"}, "UTF-8"},
      {{"lc_ctype"}, "WINDOWS-1251"},  // names no value: the code page's
  };
  for (const auto& c : cases) {
    // StrictEncodingOfLines may append to the vector it is given, so it gets a copy and the const
    // row stays as written.
    std::vector<std::string> lines = c.lines;
    EXPECT_STREQ(StrictEncodingOfLines(lines).name, c.encoding) << ::testing::PrintToString(c.lines);
  }
}

// Two lookups in a row: a code page's name gives an encoding, and that encoding gives the name
// lc_ctype takes. CP28597 becomes ISO-8859-7, then ISO8859_7. Aliases such as cp1251 and CP65001
// end at the same pair as the full name.
TEST(CallEncoding, CodePagesOfTheTableAndTheSetAConnectionAsksFor) {
  const struct {
    const char* codePage;
    const char* encoding;     // null: outside the table
    const char* characterSet; // what lc_ctype asks for
  } cases[] = {
      {"WINDOWS-1251", "WINDOWS-1251", "WIN1251"}, {"cp1251", "WINDOWS-1251", "WIN1251"},
      {"KOI8-R", "KOI8-R", "KOI8R"},               {"UTF-8", "UTF-8", "UTF8"},
      {"utf8", "UTF-8", "UTF8"},                   {"CP65001", "UTF-8", "UTF8"},
      {"IBM866", "IBM866", "DOS866"},              {"CP866", "IBM866", "DOS866"},
      {"ISO-8859-1", "ISO-8859-1", "ISO8859_1"},   {"CP28597", "ISO-8859-7", "ISO8859_7"},
      {"WIN1252", "WINDOWS-1252", "WIN1252"},
      {"MACINTOSH", nullptr, nullptr},             {"CP932", nullptr, nullptr},
      {"CP", nullptr, nullptr},                    {"SHIFT_JIS", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::optional<v8napi::Encoding> e = rrdexport::EncodingOfCodePage(c.codePage);
    ASSERT_EQ(e.has_value(), c.encoding != nullptr);
    // The ASSERT above has already matched presence to the row, so only rows that expect no
    // encoding are skipped.
    if (!e) continue;
    EXPECT_STREQ(e->name, c.encoding);
    EXPECT_STREQ(rrdexport::CharacterSetOf(*e), c.characterSet);
  }
  // The code page's own encoding yields no set, so a caller has to expect null here and look the
  // page up by name to get one.
  EXPECT_EQ(rrdexport::CharacterSetOf(v8napi::kCodePageEncoding), nullptr);
}

// Under StrictXml a document declares its bytes' set: without lc_ctype (or
// with NONE) the connection asks for the code page's; a set the table lacks
// refuses the call before it connects.
TEST(CallEncoding, StrictCallsAskForTheSetTheyDeclare) {
  // The added line goes last because the last lc_ctype counts: "lc_ctype=NONE" stays in place and
  // "lc_ctype=WIN1251" after it overrides it. A set the table knows leaves the lines alone,
  // whatever the code page. OCTETS is refused although NONE is not, while EncodingOfCharacterSet
  // treats the two alike.
  const struct {
    std::vector<std::string> lines;
    const char* codePage;
    const char* encoding;               // null: refused
    std::vector<std::string> sent;      // the lines then, or the refusal
  } cases[] = {
      {{"user_name=A"}, "WINDOWS-1251", "WINDOWS-1251", {"user_name=A", "lc_ctype=WIN1251"}},
      {{"lc_ctype=NONE"}, "WINDOWS-1251", "WINDOWS-1251", {"lc_ctype=NONE", "lc_ctype=WIN1251"}},
      {{"lc_ctype=none"}, "KOI8-R", "KOI8-R", {"lc_ctype=none", "lc_ctype=KOI8R"}},
      {{}, "UTF-8", "UTF-8", {"lc_ctype=UTF8"}},
      {{"lc_ctype=KOI8R"}, "UTF-8", "KOI8-R", {"lc_ctype=KOI8R"}},
      {{"lc_ctype=UNICODE_FSS"}, "WINDOWS-1251", "UTF-8", {"lc_ctype=UNICODE_FSS"}},
      {{"lc_ctype=SJIS_0208"}, "WINDOWS-1251", nullptr,
       {"lc_ctype=SJIS_0208 has no XML declaration here: pass lc_ctype=UTF8, and the server "
        "converts to it"}},
      {{"lc_ctype=GBK"}, "UTF-8", nullptr,
       {"lc_ctype=GBK has no XML declaration here: pass lc_ctype=UTF8, and the server "
        "converts to it"}},
      {{"lc_ctype=OCTETS"}, "WINDOWS-1251", nullptr,
       {"lc_ctype=OCTETS has no XML declaration here: pass lc_ctype=UTF8, and the server "
        "converts to it"}},
      {{"user_name=A"}, "MACINTOSH", nullptr,
       {"The code page MACINTOSH has no XML declaration here: pass lc_ctype=UTF8, and the "
        "server converts to it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage + ::testing::PrintToString(c.lines));
    // Has to come before StrictEncodingOfLines, whose result depends on the page when no set is
    // named. MACINTOSH is accepted here, so its refusal comes from the strict lookup.
    ASSERT_TRUE(v8napi::SetCodePage(c.codePage));
    std::vector<std::string> lines = c.lines;
    try {
      const v8napi::Encoding e = StrictEncodingOfLines(lines);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here.
      ASSERT_NE(c.encoding, nullptr) << "taken";
      EXPECT_STREQ(e.name, c.encoding);
      EXPECT_EQ(lines, c.sent);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(c.encoding, nullptr);
      // For a refused row, sent holds just the message, hence the one-element vector.
      EXPECT_EQ(std::vector<std::string>{error.what()}, c.sent);
      // A refusal must leave the caller's lines untouched.
      EXPECT_EQ(lines, c.lines);
    }
  }
  // The page outlasts the loop, and other tests here expect WINDOWS-1251.
  ASSERT_TRUE(v8napi::SetCodePage("WINDOWS-1251"));
}

TEST(CallEncoding, Utf8HoldsEverythingButUnpairedSurrogates) {
  const v8napi::Encoding& utf8 = v8napi::kUtf8Encoding;
  std::size_t missing;
  // Covers characters of one to four bytes, the emoji being a surrogate pair in UTF-16. The e and
  // its combining accent must stay two characters: nothing is composed on the way.
  const std::u16string text = u"Қазақ 中 😀 e\u0301";
  const std::string bytes = v8napi::WideToText(text, utf8, missing);
  EXPECT_EQ(missing, std::string::npos);
  EXPECT_EQ(bytes, "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B \xE4\xB8\xAD \xF0\x9F\x98\x80 e\xCC\x81");
  EXPECT_EQ(v8napi::TextToWide(bytes, utf8), text);

  const std::u16string lone[] = {std::u16string(u"ab") + char16_t(0xD800) + u"c",
                                 std::u16string(u"ab") + char16_t(0xDC00),
                                 std::u16string(u"ab") + char16_t(0xDBFF) + char16_t(0xD800)};
  for (const std::u16string& s : lone) {
    EXPECT_EQ(v8napi::WideToText(s, utf8, missing).substr(0, 3), "ab?");
    // The index of the first character that didn't convert, counted in UTF-16 units: 2 even in the
    // last row, where unit 3 is unpaired too.
    EXPECT_EQ(missing, 2u);
  }
  // A zero stays a zero byte; its refusal is the caller's.
  EXPECT_EQ(v8napi::WideToText(std::u16string(1, u'\0'), utf8, missing), std::string(1, '\0'));
  EXPECT_EQ(missing, std::string::npos);
}

// A sequence must be complete, in its shortest form and within range. E0 9F BF would give U+07FF,
// which fits in two bytes, and F4 90 80 80 would give U+110000, one past the limit.
TEST(CallEncoding, InvalidUtf8ReadsAsReplacementCharacters) {
  const struct {
    std::string bytes;
    std::size_t length;  // of the sequence at the start
  } cases[] = {
      {"A", 1},
      {"\xD0\x9F", 2},
      {"\xE4\xB8\xAD", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},   // U+10FFFF
      {"\x80", 0},               // a continuation byte alone
      {"\xC0\xAF", 0},           // overlong
      {"\xC1\xBF", 0},           // overlong
      {"\xE0\x9F\xBF", 0},       // overlong
      {"\xED\xA0\x80", 0},       // a surrogate
      {"\xF0\x8F\xBF\xBF", 0},   // overlong
      {"\xF4\x90\x80\x80", 0},   // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\x98", 0},
      {"\xD0", 0},               // cut short
      {"\xE4\xB8", 0},
      {"\xE4\xB8x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(v8napi::Utf8SequenceLength(c.bytes), c.length);
    if (c.length == 0) {
      // Only the first character is checked; how many replacements a longer bad sequence yields is
      // left open.
      EXPECT_EQ(v8napi::TextToWide(c.bytes, v8napi::kUtf8Encoding)[0], u'\uFFFD');
    }
  }
  // One bad byte costs one replacement, and reading resumes at the next. The literal is split
  // because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(v8napi::TextToWide("a\xFF" "b", v8napi::kUtf8Encoding), u"a\uFFFD" "b");
}

TEST(CallEncoding, SingleByteSetsConvertAndUpperCaseTheirOwnLetters) {
  const v8napi::Encoding win1252 = EncodingOfCharacterSet("WIN1252");
  std::size_t missing;
  EXPECT_EQ(v8napi::WideToText(u"café", win1252, missing), "caf\xE9");
  EXPECT_EQ(missing, std::string::npos);
  EXPECT_EQ(v8napi::TextToWide("caf\xE9", win1252), u"café");
  // Only the index matters here: ж has no byte in this set and stands at position 3.
  v8napi::WideToText(u"cafж", win1252, missing);
  EXPECT_EQ(missing, 3u);

  const auto upper1252 = v8napi::UpperTable(win1252);
  EXPECT_EQ(upper1252[0xE9], 0xC9);  // é
  EXPECT_EQ(upper1252['a'], 'A');
  EXPECT_EQ(upper1252[0xDF], 0xDF);  // ß has no one-letter capital
  const auto upper1251 = v8napi::UpperTable(EncodingOfCharacterSet("WIN1251"));
  EXPECT_EQ(upper1251[0xE0], 0xC0);  // а
  // In this set ё lies 0x10 above its capital but а lies 0x20 above, so no single offset serves
  // every letter.
  EXPECT_EQ(upper1251[0xB8], 0xA8);  // ё
  // UTF-8: no byte of a longer character may change.
  const auto upper8 = v8napi::UpperTable(v8napi::kUtf8Encoding);
  // The table works byte by byte, so bytes from 0x80 up must map to themselves: they are parts of
  // longer characters, and changing one would make another character or an invalid sequence. Only
  // a to z move, as 97 to 65.
  for (unsigned b = 0; b < 256; ++b)
    EXPECT_EQ(upper8[b], b >= 'a' && b <= 'z' ? b - 32 : b) << b;
}

}  // namespace
