// Text rules of the result document: column names and attribute values.
// Pure functions, byte for byte, free of the process locale.
#pragma once

#include <string>
#include <string_view>

namespace rrdexport {

// Removes every byte of code 32 or below from both ends.
std::string_view TrimBlanks(std::string_view text);

// The trimmed field name with a-z turned into A-Z; nothing else changes and
// nothing is escaped.
void AppendColumnName(std::string& out, std::string_view fieldName);

// The trimmed value with & < > ' " written as &amp; &lt; &gt; &apos; &quot;.
// A zero byte cannot stand in XML: it is dropped, and what follows it is
// escaped like the rest.
void AppendXmlEscaped(std::string& out, std::string_view value);

}  // namespace rrdexport
