// Statement text and its parameter markers. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

// A text as a line list: breaks at CR LF, a lone CR and a lone LF; a break at
// the very end adds no empty line; the text ends at its first NUL; lines are
// not trimmed.
std::vector<std::string> SplitLines(std::string_view text);

// Lines split at CR LF, lone CR and lone LF, joined with CR LF after every
// line; the text ends at its first NUL. Empty input gives empty text.
std::string StatementText(std::string_view sql);

struct ScannedStatement {
  std::string text;                 // markers replaced by "?"
  std::vector<std::string> params;  // marker names in order, repeats kept
};

// Throws EIBClientError "SQL Parse Error:\r\n\r\n..." on the three scan errors.
ScannedStatement ScanStatement(std::string_view statementText);

}  // namespace dbaccess
