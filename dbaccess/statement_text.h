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

// Markers are ":name", "?name", ':"any name"' outside strings, quoted names,
// "/* */" comments and "--" comments (to the end of the line). A statement
// defining PSQL (CREATE, ALTER, RECREATE, CREATE OR ALTER of a PROCEDURE,
// FUNCTION, TRIGGER or PACKAGE) has none; an EXECUTE BLOCK has them only
// before its AS. Throws EIBClientError "SQL Parse Error:\r\n\r\n..." on the
// three scan errors.
ScannedStatement ScanStatement(std::string_view statementText);

// The statement's first word, past blanks and comments (empty when none).
std::string_view LeadingWord(std::string_view text);

}  // namespace dbaccess
