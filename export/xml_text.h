// Text rules of the result document: column names and attribute values.
// Pure functions, byte for byte, free of the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dbaccess/blank.h"

namespace rrdexport {

using dbaccess::text::TrimBlanks;

// How values and names reach the document, which declares XML 1.0 in
// WINDOWS-1251.
enum class XmlRules : unsigned char {
  // What a reader gets back is what the database holds: TAB, LF and CR are
  // written as character references (a reader turns them into blanks
  // otherwise); a byte XML 1.0 cannot hold, or one WINDOWS-1251 leaves
  // undefined, is refused; a column name must be an XML name.
  Strict,
  // Every byte as it is (a zero byte dropped), names unchanged: for readers
  // that take the file line by line.
  Plain,
  // Strict in a document declared UTF-8: every value is valid UTF-8 as well
  // (an invalid sequence is refused at its first byte, U+FFFE and U+FFFF
  // too), and names are XML names on their characters.
  StrictUtf8,
  // Strict in a document declared in another single-byte set: the upper
  // half passes the escaping as it is (the document refuses the bytes its
  // set leaves undefined); names are judged on the set's code points.
  StrictBytes,
};

// Whether the rules refuse what XML cannot hold (all but Plain).
constexpr bool IsStrict(XmlRules rules) { return rules != XmlRules::Plain; }

// The trimmed field name with a-z turned into A-Z; nothing else changes and
// nothing is escaped.
void AppendColumnName(std::string& out, std::string_view fieldName);

// A single-byte set the document may declare: the code point of each byte
// from 0x80 on, 0 where the set leaves the byte undefined (generated from
// the sets' mappings by tools/gen-text-tables).
struct ByteSet {
  const char* name;  // its IANA name, as the declaration gives it
  char16_t upper[128];
};
// The set of that IANA name; null for a name outside the table.
const ByteSet* ByteSetNamed(std::string_view name);

// Empty when `name` (as AppendColumnName gave it) is a name every XML 1.0
// reader takes (one under both the fifth edition's rules and the fourth's),
// without a colon, judged on its characters: UTF-8's under StrictUtf8, else
// the code points `set` gives its bytes (null: WINDOWS-1251). Otherwise why
// not, as the refusal says it: "\"$\" at position 4", "it is empty".
std::string XmlNameFault(std::string_view name, XmlRules rules = XmlRules::Strict,
                         const ByteSet* set = nullptr);

// The refusal of column `column` (from 1) named `name`, before the statement
// runs: "Column 1 is named ..., which is not an XML name (...): give the
// column an alias"; empty when the name is one.
std::string ColumnNameRefusal(std::size_t column, std::string_view name,
                              XmlRules rules = XmlRules::Strict, const ByteSet* set = nullptr);

// The refusal of a value holding `byte` in row `row` (from 1), column
// `name`: "Row 2, column \"CODE\" holds the character U+001D, which an XML
// document cannot hold".
std::string ValueRefusal(std::size_t row, std::string_view name, unsigned char byte);
// The same for what the rules refuse at the start of `from`: under
// StrictUtf8 "... holds the byte 0xFF, which is no character in UTF-8", or
// the character U+FFFE.
std::string ValueRefusal(std::size_t row, std::string_view name, std::string_view from,
                         XmlRules rules);

// The same for a byte the declared single-byte set `encoding` leaves
// undefined: "... holds the byte 0x81, which is no character in WINDOWS-1252".
std::string UndefinedByteRefusal(std::size_t row, std::string_view name, unsigned char byte,
                                 std::string_view encoding);

// Where a piece of at most `most` bytes of `text` may end: under StrictUtf8
// never inside a character (a sequence is judged whole).
std::size_t PieceEnd(std::string_view text, std::size_t most, XmlRules rules);

// The trimmed value with & < > ' " written as &amp; &lt; &gt; &apos; &quot;,
// and under Strict TAB LF CR as &#9; &#10; &#13;. Under Plain a zero byte is
// dropped; under Strict a refused byte writes nothing and the call returns
// false.
bool AppendXmlEscaped(std::string& out, std::string_view value, XmlRules rules);

// The escaping alone, without the trimming, written at `out`, which must have
// room for kMaxEscapedPerByte bytes per byte of `text`; returns the end. A
// byte the rules refuse writes nothing and sets `refused` (which is never
// cleared here, so one check covers several texts).
constexpr std::size_t kMaxEscapedPerByte = 6;
char* WriteXmlEscaped(char* out, std::string_view text, XmlRules rules, bool& refused);

// The first byte of `text` the rules refuse, or npos.
std::size_t FindRefused(std::string_view text, XmlRules rules);

// Whether the escaping leaves `c` as it is.
bool PassesUnescaped(char c, XmlRules rules);

}  // namespace rrdexport
