// Text rules of the result document: column names and attribute values.
// Pure functions, byte for byte, free of the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rrdexport {

// Removes every byte of code 32 or below from both ends.
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

// The trimmed field name with a-z turned into A-Z; nothing else changes and
// nothing is escaped.
void AppendColumnName(std::string& out, std::string_view fieldName);

// The trimmed value with & < > ' " written as &amp; &lt; &gt; &apos; &quot;.
// A zero byte cannot stand in XML: it is dropped, and what follows it is
// escaped like the rest.
void AppendXmlEscaped(std::string& out, std::string_view value);

// The escaping alone, without the trimming, written at `out`, which must have
// room for kMaxEscapedPerByte bytes per byte of `text`; returns the end.
constexpr std::size_t kMaxEscapedPerByte = 6;
char* WriteXmlEscaped(char* out, std::string_view text);

// Whether the escaping leaves `c` as it is.
bool PassesUnescaped(char c);

}  // namespace rrdexport
