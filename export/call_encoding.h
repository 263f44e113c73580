// The text encoding of one call: the connection's character set where this
// system knows it by name, the code page otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/xml_text.h"
#include "v8napi/text.h"

namespace rrdexport {

// The encoding a Firebird character set name stands for (any letter case,
// Firebird's aliases too): UTF-8 for UTF8, a single-byte set by its IANA
// name; the code page for NONE, for a set outside the table, and for none.
v8napi::Encoding EncodingOfCharacterSet(std::string_view name);

// The encoding the connection lines choose through their lc_ctype (the last
// line that names it; none: the code page).
v8napi::Encoding EncodingOfLines(const std::vector<std::string>& lines);

// The name the document declares: the encoding's, WINDOWS-1251 for the code page.
const char* DeclaredName(const v8napi::Encoding& encoding);

// The strict rules of a document in `encoding`: WINDOWS-1251's for the code
// page and for WINDOWS-1251, UTF-8's, or another single-byte set's.
XmlRules StrictRulesOf(const v8napi::Encoding& encoding);

}  // namespace rrdexport
