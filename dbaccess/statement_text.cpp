/*
 * Normalises SQL text and replaces its named parameter markers with "?". StatementText rejoins the
 * lines from SplitLines with CR LF, and ScanStatement walks such a text once, one state at a time,
 * copying it while collecting the marker names. Quoted strings and comments are copied unchanged,
 * so a colon inside them is no marker.
 */
#include "dbaccess/statement_text.h"

#include "dbaccess/errors.h"

namespace dbaccess {

namespace {

constexpr char kParseError[] = "SQL Parse Error:\r\n\r\n";

[[noreturn]] void ParseError(const char* what) {
  throw EIBClientError(std::string(kParseError) + what);
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A break at the very end leaves start at the size and adds no line, while one in the middle can
  // give an empty line: "a", CR LF, CR LF, "b" becomes "a", "", "b".
  while (start < text.size()) {
    const auto brk = text.find_first_of("\r\n", start);
    if (brk == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, brk - start));
    start = brk + 1;
    // CR LF counts as one break; without this step the LF would add an empty line.
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string StatementText(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 2);
  for (const std::string& line : SplitLines(sql)) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// For example, "a = :id or b = :id" gives "a = ? or b = ?" with the names id and id, so params
// matches the "?" written for markers by position.
ScannedStatement ScanStatement(std::string_view text) {
  enum class State { Normal, Comment, Quoted, Parameter };

  ScannedStatement result;
  std::string& out = result.text;
  out.reserve(text.size());
  const std::size_t n = text.size();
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
        } else if (c == ':' || c == '?') {
          state = State::Parameter;
          out.push_back('?');
          ++i;
        } else {
          out.push_back(c);
          ++i;
        }
        break;

      case State::Comment:
        if (i + 1 == n) ParseError("EOF in comment detected");
        out.push_back(c);
        ++i;
        // The "/" of "*/" is read again in the normal state.
        if (c == '*' && text[i] == '/') state = State::Normal;
        break;

      case State::Quoted:
        // The next character is needed to tell a closing quote from a doubled one, so a closing
        // quote at the very end of the text is refused too. The CR LF that StatementText puts
        // after each line provides that character.
        if (i + 1 == n) ParseError("EOF in string detected");
        // A doubled quote stands for one quote inside the string, so 'it''s' stays a single
        // string.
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
        // A quoted name may hold any character but the quote, and is stored without its quotes.
        if (c == '"') {
          const auto close = text.find('"', i + 1);
          if (close == std::string_view::npos) ParseError("EOF in string detected");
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
        // When the name ends the text, this goes one past n, which still ends the loop.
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
      break;
  }
  return result;
}

}  // namespace dbaccess
