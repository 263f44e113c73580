// Text rules of the result document: column names and attribute values.
// Pure functions, byte for byte, free of the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dbaccess/blank.h"

namespace rrdexport {

using dbaccess::text::TrimBlanks;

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
