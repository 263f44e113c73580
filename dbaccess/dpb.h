// The database parameter buffer built from connection parameter lines.
// Pure: no client library, no I/O.
#pragma once

#include <cstdint>
#include <optional>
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

// What BuildDpb does with the name of one line: skips a line that names
// nothing, sends it, or refuses it (a name it does not know, or one it does
// not send). `written` gets the name as the line spells it, before "=".
enum class NameRule { kSkipped, kSent, kUnknown, kNotSent };
NameRule RuleOfName(const std::string& line, std::string& written);

// Says the database name is UTF-8 (isc_dpb_utf8_filename): the client then
// takes the name and the text items as UTF-8, and opens the file by the
// system's own file-name encoding. Throws when the buffer has no room.
void AppendUtf8FileName(std::string& dpb);

// What the attach asks of every server: the types a Firebird 3 client can
// carry. Servers before Firebird 4 ignore the item.
constexpr std::string_view kLegacyBinding =
    "int128 to legacy;decfloat to legacy;time zone to legacy";

// Whether a line names `item` (a name without its isc_dpb_ prefix, lower
// case), however it is spelt.
bool NamesItem(const std::vector<std::string>& lines, std::string_view item);
// The value of the last line that names `item`, as it is sent; none when no
// line names it.
std::optional<std::string> ItemValue(const std::vector<std::string>& lines, std::string_view item);

// Reads an integer as the connection parameters spell it: leading blanks,
// an optional sign, decimal digits or hexadecimal ones after "$", "x" or
// "0x", nothing after. Throws EConvertError naming the text.
std::int32_t ReadInteger(const std::string& text);

}  // namespace dbaccess::detail
