// The encoding a call's connection character set chooses, and the text
// conversions in it.
#include <gtest/gtest.h>

#include <string>

#include "export/call_encoding.h"
#include "v8napi/text.h"

namespace {

using rrdexport::DeclaredName;
using rrdexport::EncodingOfCharacterSet;
using rrdexport::EncodingOfLines;

// A connection character set is turned into an encoding, by name or from a list of parameter
// lines, and that encoding drives the conversions between bytes and UTF-16. An encoding with a
// null name stands for the code page. WideToText() reports through its last argument the index of
// the first character the encoding lacks, or npos when it holds them all. UpperTable() gives a
// replacement for each byte value, so it can only change letters that are one byte long.
TEST(CallEncoding, CharacterSetNamesChooseTheirEncoding) {
  // Letter case, "-" and "_" make no difference to a name, as "utf8" and "win_1252" show, but a
  // leading blank does: " UTF8" falls back to the code page.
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
      // The code page and its declaration, as without lc_ctype.
      {"NONE", "WINDOWS-1251", nullptr},  {"OCTETS", "WINDOWS-1251", nullptr},
      {"UNICODE_FSS", "WINDOWS-1251", nullptr},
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
      // Stops here on a null, which the checks below could not use.
      ASSERT_NE(e.name, nullptr);
      EXPECT_STREQ(e.name, c.name);
      EXPECT_TRUE(v8napi::Converts(e)) << "iconv lacks it";
    }
  }
}

TEST(CallEncoding, TheLastLcCtypeLineCounts) {
  EXPECT_EQ(EncodingOfLines({"user_name=A"}).name, nullptr);
  // Both spellings of the key count as the same setting, so the later UTF8 replaces WIN1251.
  EXPECT_STREQ(EncodingOfLines({"lc_ctype=WIN1251", "ISC_DPB_LC_CTYPE=UTF8"}).name, "UTF-8");
  EXPECT_STREQ(EncodingOfLines({"lc_ctype=UTF8", "lc_ctype=KOI8R"}).name, "KOI8-R");
  // A line without "=" sets nothing.
  EXPECT_EQ(EncodingOfLines({"lc_ctype"}).name, nullptr);
}

TEST(CallEncoding, Utf8HoldsEverythingButUnpairedSurrogates) {
  const v8napi::Encoding& utf8 = v8napi::kUtf8Encoding;
  std::size_t missing;
  // Covers characters of one to four bytes. The emoji is a surrogate pair that must become one
  // four-byte sequence, and the e with its combining accent must stay two characters.
  const std::u16string text = u"Қазақ 中 😀 e\u0301";
  const std::string bytes = v8napi::WideToText(text, utf8, missing);
  EXPECT_EQ(missing, std::string::npos);
  EXPECT_EQ(bytes, "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B \xE4\xB8\xAD \xF0\x9F\x98\x80 e\xCC\x81");
  EXPECT_EQ(v8napi::TextToWide(bytes, utf8), text);

  // Joined from pieces because a literal cannot spell a lone surrogate: a high one before a
  // letter, a low one at the end, and a high one followed by another high one.
  const std::u16string lone[] = {std::u16string(u"ab") + char16_t(0xD800) + u"c",
                                 std::u16string(u"ab") + char16_t(0xDC00),
                                 std::u16string(u"ab") + char16_t(0xDBFF) + char16_t(0xD800)};
  for (const std::u16string& s : lone) {
    EXPECT_EQ(v8napi::WideToText(s, utf8, missing).substr(0, 3), "ab?");
    // Counted in UTF-16 units: "ab" fills 0 and 1.
    EXPECT_EQ(missing, 2u);
  }
  // A zero stays a zero byte; its refusal is the caller's.
  EXPECT_EQ(v8napi::WideToText(std::u16string(1, u'\0'), utf8, missing), std::string(1, '\0'));
  EXPECT_EQ(missing, std::string::npos);
}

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
    // 0 means that no valid sequence starts here, whether the bytes are wrong or merely cut short.
    EXPECT_EQ(v8napi::Utf8SequenceLength(c.bytes), c.length);
    if (c.length == 0) {
      // Only the first character is compared, since the number of replacements depends on how many
      // bytes are bad.
      EXPECT_EQ(v8napi::TextToWide(c.bytes, v8napi::kUtf8Encoding)[0], u'\uFFFD');
    }
  }
  // One bad byte costs one replacement, and reading goes on with the next byte. The literal is
  // split so that "b" is not taken as part of the hex escape.
  EXPECT_EQ(v8napi::TextToWide("a\xFF" "b", v8napi::kUtf8Encoding), u"a\uFFFD" "b");
}

TEST(CallEncoding, SingleByteSetsConvertAndUpperCaseTheirOwnLetters) {
  const v8napi::Encoding win1252 = EncodingOfCharacterSet("WIN1252");
  std::size_t missing;
  EXPECT_EQ(v8napi::WideToText(u"café", win1252, missing), "caf\xE9");
  EXPECT_EQ(missing, std::string::npos);
  EXPECT_EQ(v8napi::TextToWide("caf\xE9", win1252), u"café");
  v8napi::WideToText(u"cafж", win1252, missing);
  // The Cyrillic letter, after "caf", is the first one WINDOWS-1252 lacks.
  EXPECT_EQ(missing, 3u);

  const auto upper1252 = v8napi::UpperTable(win1252);
  EXPECT_EQ(upper1252[0xE9], 0xC9);  // é
  EXPECT_EQ(upper1252['a'], 'A');
  EXPECT_EQ(upper1252[0xDF], 0xDF);  // ß has no one-letter capital
  // The table depends on the encoding: the same byte is a different letter in each set.
  const auto upper1251 = v8napi::UpperTable(EncodingOfCharacterSet("WIN1251"));
  EXPECT_EQ(upper1251[0xE0], 0xC0);  // а
  EXPECT_EQ(upper1251[0xB8], 0xA8);  // ё
  // UTF-8: no byte of a longer character may change.
  const auto upper8 = v8napi::UpperTable(v8napi::kUtf8Encoding);
  // Only a to z move, down by 32; 128 and above map to themselves, as they are parts of longer
  // characters.
  for (unsigned b = 0; b < 256; ++b)
    EXPECT_EQ(upper8[b], b >= 'a' && b <= 'z' ? b - 32 : b) << b;
}

}  // namespace
