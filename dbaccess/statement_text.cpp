/*
 * Prepares statement text for the server: it normalises line ends, finds the leading word, and
 * replaces named markers with "?" while collecting their names. ScanStatement first has MarkersOf
 * judge from the opening words where markers may stand, then walks the text once as a small state
 * machine, so that quotes and comments pass through unchanged. Malformed text ends in an
 * EIBClientError. The scan expects text with a line break at its end, as StatementText produces
 * for any text that has lines.
 */
#include "dbaccess/statement_text.h"

#include "dbaccess/blank.h"
#include "dbaccess/errors.h"

namespace dbaccess {

namespace {

using text::EqualsNoCase;
using text::IsBlank;

constexpr char kParseError[] = "SQL Parse Error:\r\n\r\n";

[[noreturn]] void ParseError(const char* what) {
  throw EIBClientError(std::string(kParseError) + what);
}

// ASCII only, whatever the locale: a byte beyond it ends a name, so a marker with such a name has
// to be quoted.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Where the scan looks for markers: PSQL bodies keep their ":name" variables
// for the server, and an EXECUTE BLOCK takes markers only in its header.
enum class Markers { Everywhere, Nowhere, BeforeAs };

// Past blanks, "/* */" and "--" comments from `i`.
std::size_t SkipBlanksAndComments(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  while (i < n) {
    if (IsBlank(text[i])) {
      ++i;
    } else if (text.substr(i, 2) == "/*") {
      const auto close = text.find("*/", i + 2);
      // An unclosed comment counts as running to the end and raises nothing here; ScanStatement
      // reports it.
      if (close == std::string_view::npos) return n;
      i = close + 2;
    } else if (text.substr(i, 2) == "--") {
      const auto brk = text.find_first_of("\r\n", i + 2);
      if (brk == std::string_view::npos) return n;
      i = brk;
    } else {
      break;
    }
  }
  return i;
}

Markers MarkersOf(std::string_view text) {
  // CREATE OR ALTER PROCEDURE is the longest lead that decides.
  constexpr std::size_t kWords = 4;
  std::string_view words[kWords];
  std::size_t count = 0;
  std::size_t i = SkipBlanksAndComments(text, 0);
  while (count < kWords && i < text.size() && IsNameChar(text[i])) {
    std::size_t end = i + 1;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    words[count++] = text.substr(i, end - i);
    i = SkipBlanksAndComments(text, end);
  }
  const auto is = [&](std::size_t k, std::string_view word) {
    return k < count && EqualsNoCase(words[k], word);
  };

  if (is(0, "EXECUTE") && is(1, "BLOCK")) return Markers::BeforeAs;
  std::size_t object = 1;
  // The object's kind is the second word, or the fourth after CREATE OR ALTER. "ALTER TABLE" thus
  // looks at TABLE, matches no PSQL object and keeps its markers.
  if (is(0, "CREATE") && is(1, "OR") && is(2, "ALTER")) {
    object = 3;
  } else if (!is(0, "CREATE") && !is(0, "ALTER") && !is(0, "RECREATE")) {
    return Markers::Everywhere;
  }
  // PACKAGE also covers PACKAGE BODY.
  for (std::string_view psql : {"PROCEDURE", "FUNCTION", "TRIGGER", "PACKAGE"})
    if (is(object, psql)) return Markers::Nowhere;
  return Markers::Everywhere;
}

}  // namespace

std::string_view LeadingWord(std::string_view text) {
  const std::size_t start = SkipBlanksAndComments(text, 0);
  std::size_t end = start;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  return text.substr(start, end - start);
}

std::vector<std::string> SplitLines(std::string_view text) {
  // Text counts only up to its first zero byte, as a C string would.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto brk = text.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, brk - start));
    start = brk + 1;
    // CR LF is one break, so "a\r\n\r\nb" gives "a", an empty line and "b". A break at the very
    // end adds no empty line.
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Each line gets CR LF, the last one too: "a\nb" becomes "a\r\nb\r\n", and empty text stays empty.
std::string StatementText(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 2);
  for (const std::string& line : SplitLines(sql)) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// A text "a = :id or b = :id" comes out as "a = ? or b = ?" with the params id and id: a repeated
// name is listed again, so that the list matches the markers one to one.
ScannedStatement ScanStatement(std::string_view text) {
  enum class State { Normal, Comment, LineComment, Quoted, Parameter };

  ScannedStatement result;
  std::string& out = result.text;
  out.reserve(text.size());
  const std::size_t n = text.size();
  Markers markers = MarkersOf(text);
  State state = State::Normal;
  char quote = '\0';
  std::size_t i = 0;

  while (i < n) {
    const char c = text[i];
    switch (state) {
      case State::Normal:
        if (c == '\'' || c == '"') {
          quote = c;
          state = State::Quoted;
          out.push_back(c);
          ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
          state = State::Comment;
          out.append("/*");
          i += 2;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
          state = State::LineComment;
          out.append("--");
          i += 2;
        } else if ((c == ':' || c == '?') && markers != Markers::Nowhere) {
          state = State::Parameter;
          out.push_back('?');
          ++i;
        } else if (markers == Markers::BeforeAs && IsNameChar(c)) {
          // Whole words only, so that a name holding "AS" ends nothing.
          std::size_t end = i + 1;
          while (end < n && IsNameChar(text[end])) ++end;
          const std::string_view word = text.substr(i, end - i);
          out.append(word);
          // From here on a ":name" is a variable of the block's body and is copied as it stands. A
          // marker named "as" does not get here, since its name is consumed in the parameter
          // state.
          if (EqualsNoCase(word, "AS")) markers = Markers::Nowhere;
          i = end;
        } else {
          out.push_back(c);
          ++i;
        }
        break;

      case State::Comment:
        // Raised before the step forward, so the look at the next character below stays inside the
        // text.
        if (i + 1 == n) ParseError("EOF in comment detected");
        out.push_back(c);
        ++i;
        // The "/" of "*/" is read again in the normal state.
        if (c == '*' && text[i] == '/') state = State::Normal;
        break;

      case State::LineComment:
        // The line break is read again in the normal state.
        if (IsLineBreak(c)) {
          state = State::Normal;
        } else {
          out.push_back(c);
          ++i;
        }
        break;

      case State::Quoted:
        // Even a closing quote needs a character after it, because the next one decides whether
        // the quote is doubled. In 'it''s' the middle pair is copied whole and the string goes on.
        if (i + 1 == n) ParseError("EOF in string detected");
        if (c == quote && text[i + 1] == quote) {
          out.push_back(c);
          out.push_back(c);
          i += 2;
        } else {
          out.push_back(c);
          ++i;
          if (c == quote) state = State::Normal;
        }
        break;

      case State::Parameter: {
        std::size_t end;  // one past the name (past the closing quote)
        if (c == '"') {
          const auto close = text.find('"', i + 1);
          if (close == std::string_view::npos) ParseError("EOF in string detected");
          // A quoted name is stored without its quotes and may hold blanks.
          result.params.emplace_back(text.substr(i + 1, close - i - 1));
          end = close + 1;
        } else {
          if (!IsNameChar(c)) ParseError("Parameter name expected");
          end = i + 1;
          while (end < n && IsNameChar(text[end])) ++end;
          result.params.emplace_back(text.substr(i, end - i));
        }
        // The character after the name is taken as it is, unexamined.
        if (end < n) out.push_back(text[end]);
        // When the name ends the text this goes one past n, which still ends the loop.
        i = end + 1;
        state = State::Normal;
        break;
      }
    }
  }

  switch (state) {
    case State::Comment:
      ParseError("EOF in comment detected");
    case State::Quoted:
      ParseError("EOF in string detected");
    case State::Parameter:
      ParseError("Parameter name expected");
    case State::Normal:
    case State::LineComment:
      break;
  }
  return result;
}

}  // namespace dbaccess
