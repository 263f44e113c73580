// The database parameter buffer built from connection parameter lines.
// Pure: no client library, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess::detail {

// Lines of the form name=value into the buffer handed to the attach.
// Throws EIBClientError for a refused or unknown name, a value or buffer
// too long for its length field, or an empty sql_dialect; EConvertError for
// a number item whose value is not an integer.
// A non-empty `binding` goes first as a set_bind item and leads the value of
// every set_bind line (joined by ";"), so a line's rules apply after it.
std::string BuildDpb(const std::vector<std::string>& lines, std::string_view binding = {});

// What the attach asks of every server: the types a Firebird 3 client can
// carry. Servers before Firebird 4 ignore the item.
constexpr std::string_view kLegacyBinding =
    "int128 to legacy;decfloat to legacy;time zone to legacy";

// Whether a line names `item` (a name without its isc_dpb_ prefix, lower
// case), however it is spelt.
bool NamesItem(const std::vector<std::string>& lines, std::string_view item);

// Reads an integer as the connection parameters spell it: leading blanks,
// an optional sign, decimal digits or hexadecimal ones after "$", "x" or
// "0x", nothing after. Throws EConvertError naming the text.
std::int32_t ReadInteger(const std::string& text);

}  // namespace dbaccess::detail
