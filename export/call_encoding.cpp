/*
 * Ties Firebird character set names, code page names and the encodings a document can declare
 * together through one constant table, searched from the top. StrictEncodingOfLines settles a
 * call's encoding from its connection lines, or from the code page, and may add a line to them, so
 * it has to run before they are used to connect. The encoding it returns then selects the declared
 * name, the XML rules and the bytes of a separator. EncodingOfCharacterSet is the lenient way in:
 * it falls back to the code page where the strict one throws.
 */
#include "export/call_encoding.h"

#include "dbaccess/blank.h"
#include "dbaccess/dpb.h"

#include <stdexcept>
#include <string>

namespace rrdexport {

namespace {

// One row per spelling, so several rows may carry the same encoding. The name must view a string
// literal: CharacterSetOf hands out its data() as a C string, which needs the terminating zero.
struct CharacterSet {
  std::string_view firebird;  // the name or an alias Firebird knows
  v8napi::Encoding encoding;
};

constexpr v8napi::Encoding Single(const char* name, unsigned windowsCodePage) {
  return {name, windowsCodePage, false};
}

// The character sets whose text iconv, Windows and XML readers all know by
// one name; each set's first line is the name a connection asks for.
// Firebird has no ISO8859_10 to _12, _14 or _15. UNICODE_FSS is Firebird's
// older UTF-8: its text is held to UTF-8's rules.
constexpr CharacterSet kSets[] = {
    {"UTF8", v8napi::kUtf8Encoding},
    {"UTF-8", v8napi::kUtf8Encoding},
    {"UNICODE_FSS", v8napi::kUtf8Encoding},
    {"UTF_FSS", v8napi::kUtf8Encoding},
    {"SQL_TEXT", v8napi::kUtf8Encoding},
    {"WIN1250", Single("WINDOWS-1250", 1250)},
    {"WIN_1250", Single("WINDOWS-1250", 1250)},
    {"WIN1251", Single("WINDOWS-1251", 1251)},
    {"WIN_1251", Single("WINDOWS-1251", 1251)},
    {"WIN1252", Single("WINDOWS-1252", 1252)},
    {"WIN_1252", Single("WINDOWS-1252", 1252)},
    {"WIN1253", Single("WINDOWS-1253", 1253)},
    {"WIN_1253", Single("WINDOWS-1253", 1253)},
    {"WIN1254", Single("WINDOWS-1254", 1254)},
    {"WIN_1254", Single("WINDOWS-1254", 1254)},
    {"WIN1255", Single("WINDOWS-1255", 1255)},
    {"WIN_1255", Single("WINDOWS-1255", 1255)},
    {"WIN1256", Single("WINDOWS-1256", 1256)},
    {"WIN_1256", Single("WINDOWS-1256", 1256)},
    {"WIN1257", Single("WINDOWS-1257", 1257)},
    {"WIN_1257", Single("WINDOWS-1257", 1257)},
    {"WIN1258", Single("WINDOWS-1258", 1258)},
    {"WIN_1258", Single("WINDOWS-1258", 1258)},
    {"KOI8R", Single("KOI8-R", 20866)},
    {"KOI8U", Single("KOI8-U", 21866)},
    {"DOS866", Single("IBM866", 866)},
    {"DOS_866", Single("IBM866", 866)},
    {"ISO8859_1", Single("ISO-8859-1", 28591)},
    {"ISO88591", Single("ISO-8859-1", 28591)},
    {"LATIN1", Single("ISO-8859-1", 28591)},
    {"ANSI", Single("ISO-8859-1", 28591)},
    {"ISO8859_2", Single("ISO-8859-2", 28592)},
    {"ISO88592", Single("ISO-8859-2", 28592)},
    {"ISO-8859-2", Single("ISO-8859-2", 28592)},
    {"LATIN2", Single("ISO-8859-2", 28592)},
    {"ISO8859_3", Single("ISO-8859-3", 28593)},
    {"ISO88593", Single("ISO-8859-3", 28593)},
    {"ISO-8859-3", Single("ISO-8859-3", 28593)},
    {"LATIN3", Single("ISO-8859-3", 28593)},
    {"ISO8859_4", Single("ISO-8859-4", 28594)},
    {"ISO88594", Single("ISO-8859-4", 28594)},
    {"ISO-8859-4", Single("ISO-8859-4", 28594)},
    {"LATIN4", Single("ISO-8859-4", 28594)},
    {"ISO8859_5", Single("ISO-8859-5", 28595)},
    {"ISO88595", Single("ISO-8859-5", 28595)},
    {"ISO-8859-5", Single("ISO-8859-5", 28595)},
    {"ISO8859_6", Single("ISO-8859-6", 28596)},
    {"ISO88596", Single("ISO-8859-6", 28596)},
    {"ISO-8859-6", Single("ISO-8859-6", 28596)},
    {"ISO8859_7", Single("ISO-8859-7", 28597)},
    {"ISO88597", Single("ISO-8859-7", 28597)},
    {"ISO-8859-7", Single("ISO-8859-7", 28597)},
    {"ISO8859_8", Single("ISO-8859-8", 28598)},
    {"ISO88598", Single("ISO-8859-8", 28598)},
    {"ISO-8859-8", Single("ISO-8859-8", 28598)},
    {"ISO8859_9", Single("ISO-8859-9", 28599)},
    {"ISO88599", Single("ISO-8859-9", 28599)},
    {"ISO-8859-9", Single("ISO-8859-9", 28599)},
    {"LATIN5", Single("ISO-8859-9", 28599)},
    {"ISO8859_13", Single("ISO-8859-13", 28603)},
    {"ISO885913", Single("ISO-8859-13", 28603)},
    {"ISO-8859-13", Single("ISO-8859-13", 28603)},
    {"LATIN7", Single("ISO-8859-13", 28603)},
};

// The pointer leads into the constant table, so it stays valid for the whole run. The CPnnnn forms
// are not known here: "CP1251" gives null, though EncodingOfCodePage accepts it.
const CharacterSet* FindSet(std::string_view name) {
  for (const CharacterSet& set : kSets)
    if (dbaccess::text::EqualsNoCase(set.firebird, name)) return &set;
  return nullptr;
}

// Compares the text of the names, not the pointers. An encoding without a name equals nothing, not
// even another one without a name, so CharacterSetOf gives null for it.
bool Same(const v8napi::Encoding& a, const v8napi::Encoding& b) {
  return a.name != nullptr && b.name != nullptr && std::string_view(a.name) == b.name;
}

// What a call's advice is where its set has no declaration.
constexpr char kNoDeclaration[] = " has no XML declaration here: pass lc_ctype=UTF8, and the server converts to it";

}  // namespace

v8napi::Encoding EncodingOfCharacterSet(std::string_view name) {
  const CharacterSet* set = FindSet(name);
  return set != nullptr ? set->encoding : v8napi::kCodePageEncoding;
}

std::optional<v8napi::Encoding> EncodingOfCodePage(std::string_view name) {
  using dbaccess::text::EqualsNoCase;
  // Rows that share an encoding give the same answer, so it does not matter which spelling matches
  // first. For "cp1251" the prefix matches in any case and the rest, "1251", must equal the
  // number's digits exactly; "CP01251" finds nothing.
  for (const CharacterSet& set : kSets) {
    const v8napi::Encoding& e = set.encoding;
    if (EqualsNoCase(set.firebird, name) || EqualsNoCase(e.name, name)) return e;
    // CP1251, CP866, CP65001: how Windows and iconv also name them.
    if (name.size() > 2 && EqualsNoCase(name.substr(0, 2), "CP") &&
        name.substr(2) == std::to_string(e.windowsCodePage))
      return e;
  }
  return std::nullopt;
}

// The first row with the encoding wins, so the order of the rows matters: ISO-8859-1 gives
// ISO8859_1, not LATIN1 or ANSI, which stand below it.
const char* CharacterSetOf(const v8napi::Encoding& encoding) {
  for (const CharacterSet& set : kSets)
    if (Same(set.encoding, encoding)) return set.firebird.data();
  return nullptr;
}

v8napi::Encoding StrictEncodingOfLines(std::vector<std::string>& lines) {
  const std::optional<std::string> value = dbaccess::detail::ItemValue(lines, "lc_ctype");
  // NONE counts as no choice at all and goes on to the code page, while any other name outside the
  // table is an error.
  if (value && !dbaccess::text::EqualsNoCase(*value, "NONE")) {
    if (const CharacterSet* set = FindSet(*value)) return set->encoding;
    throw std::runtime_error("lc_ctype=" + *value + kNoDeclaration);
  }
  // The server converts every text column to the code page's set, so that
  // the bytes are the ones the document declares.
  const std::optional<v8napi::Encoding> page = EncodingOfCodePage(v8napi::CodePage());
  // Thrown before the lines are touched, so a failed call leaves them as they were.
  if (!page) throw std::runtime_error("The code page " + v8napi::CodePage() + kNoDeclaration);
  // The page came from the table, so a name for it is found there. The line goes to the end
  // because the last lc_ctype counts: it overrides an earlier lc_ctype=NONE.
  lines.push_back(std::string("lc_ctype=") + CharacterSetOf(*page));
  return *page;
}

XmlRules StrictRulesOf(const v8napi::Encoding& encoding) {
  if (encoding.utf8) return XmlRules::StrictUtf8;
  // The null test has to come first, as a string_view must not be built from a null pointer. An
  // encoding without a name gets the rules of WINDOWS-1251, the same set DeclaredName gives for
  // it; change the two together.
  if (encoding.name == nullptr || std::string_view(encoding.name) == "WINDOWS-1251")
    return XmlRules::Strict;
  return XmlRules::StrictBytes;
}

const char* DeclaredName(const v8napi::Encoding& encoding) {
  return encoding.name != nullptr ? encoding.name : "WINDOWS-1251";
}

std::string SeparatorInEncoding(char separator, const v8napi::Encoding& encoding, const char* key) {
  // The cast matters where char is signed: byte 0xA0 would be -96 there, pass as ASCII and go out
  // unconverted.
  if (static_cast<unsigned char>(separator) < 0x80) return std::string(1, separator);
  // Goes through wide text, as the byte belongs to the code page and not to the target encoding.
  // The result may be longer than one byte: 0xA0 of code page 1251, the no-break space, becomes C2
  // A0 in UTF-8.
  const v8napi::WideString wide = v8napi::AnsiToWide(std::string(1, separator));
  std::size_t missing = std::string::npos;
  std::string text = v8napi::WideToText(wide, encoding, missing);
  // npos still in place means that every character could be written. An empty result is refused as
  // well, since it would join the values with nothing between them.
  if (missing != std::string::npos || text.empty())
    throw std::runtime_error(std::string("The settings' ") + key +
                             " has no character in the connection's character set " +
                             v8napi::EncodingName(encoding));
  return text;
}

}  // namespace rrdexport
