// The text encoding of one call: the connection's character set where this
// system knows it by name, the code page otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/xml_text.h"
#include "v8napi/text.h"

namespace rrdexport {

// The encoding a Firebird character set name stands for (any letter case,
// Firebird's aliases too): UTF-8 for UTF8 and UNICODE_FSS, a single-byte set
// by its IANA name; the code page for NONE, for a set outside the table, and
// for none.
v8napi::Encoding EncodingOfCharacterSet(std::string_view name);

// The table's encoding of a code page name (its IANA name, its Firebird
// name, or CPnnnn), none for one outside the table.
std::optional<v8napi::Encoding> EncodingOfCodePage(std::string_view name);

// The name a connection asks the server for to get text in `encoding`;
// null for the code page.
const char* CharacterSetOf(const v8napi::Encoding& encoding);

// The encoding of a call whose document is to declare its bytes' set: the
// set of the last lc_ctype line, or, where the lines name none or NONE, the code page's,
// which a line added to `lines` then asks the server for. Throws
// "lc_ctype=X has no XML declaration here: ..." for a set outside the table
// (and "The code page X has ..." for such a code page), before anything
// connects.
v8napi::Encoding StrictEncodingOfLines(std::vector<std::string>& lines);

// A separator of the settings (a byte of the code page) as a call in
// `encoding` writes it under StrictXml: the same byte for ASCII, else the
// character in the encoding. Throws "The settings' <key> ... has no
// character in <set>" where the encoding lacks it.
std::string SeparatorInEncoding(char separator, const v8napi::Encoding& encoding, const char* key);

// The name the document declares: the encoding's, WINDOWS-1251 for the code page.
const char* DeclaredName(const v8napi::Encoding& encoding);

// The strict rules of a document in `encoding`: WINDOWS-1251's for the code
// page and for WINDOWS-1251, UTF-8's, or another single-byte set's.
XmlRules StrictRulesOf(const v8napi::Encoding& encoding);

}  // namespace rrdexport
