// Statement text and the marker scan over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/errors.h"
#include "dbaccess/statement_text.h"
#include "fuzz/check.h"

namespace {

// Compares explicit ASCII ranges, so the locale has no say and a byte from 0x80 up is not a plain
// name character.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
}

void CheckStatementText(std::string_view in, const std::string& text) {
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  // The bound leaves room for every input byte to become CR LF, plus one closing CR LF: 3 input
  // bytes allow at most 8.
  FUZZ_CHECK(text.size() <= 2 * in.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    if (text[i] == '\n') FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
  }
  if (!text.empty()) FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
  // Normalizing twice must equal normalizing once, so the closing CR LF is not added again.
  FUZZ_CHECK(dbaccess::StatementText(text) == text);
}

// The scan's result, or its error's message.
struct Outcome {
  dbaccess::ScannedStatement scanned;
  std::string error;
};

// An empty `error` means the scan succeeded, as the accepted messages are all non-empty. Another
// exception type is not caught here and ends the run.
Outcome Scan(std::string_view in) {
  Outcome o;
  try {
    o.scanned = dbaccess::ScanStatement(in);
  } catch (const dbaccess::EIBClientError& e) {
    o.error = e.what();
    FUZZ_CHECK(o.error == "SQL Parse Error:\r\n\r\nEOF in comment detected" ||
               o.error == "SQL Parse Error:\r\n\r\nEOF in string detected" ||
               o.error == "SQL Parse Error:\r\n\r\nParameter name expected");
  }
  return o;
}

Outcome CheckScan(std::string_view in) {
  Outcome o = Scan(in);
  if (!o.error.empty()) return o;
  const auto& r = o.scanned;
  FUZZ_CHECK(r.text.size() <= in.size());
  std::size_t marks = 0;
  for (char c : r.text) marks += c == '?';
  // Not an equality: a "?" in copied text, such as a procedure body, counts here but gives no
  // parameter.
  FUZZ_CHECK(marks >= r.params.size());
  if (in.find_first_of(":?") == std::string_view::npos) FUZZ_CHECK(r.text == in);
  // Only markers change the text.
  if (r.params.empty()) FUZZ_CHECK(r.text == in);
  for (const auto& p : r.params) {
    FUZZ_CHECK(p.find('"') == std::string::npos);
    // An empty name starts as not plain, so it too must appear in the input between double quotes.
    bool plain = !p.empty();
    for (char c : p) plain = plain && IsNameChar(c);
    // A name that is not a plain one came in double quotes.
    if (!plain) FUZZ_CHECK(in.find(":\"" + p + "\"") != std::string_view::npos ||
                           in.find("?\"" + p + "\"") != std::string_view::npos);
  }
  return o;
}

// A "--" line in front changes nothing but the text's start.
void CheckLeadingLineComment(std::string_view in, const Outcome& plain) {
  // Breaks are dropped so that the whole input stays inside the comment. For ":A" the scan gets
  // "-- :A", CR LF, ":A" and must replace only the second marker.
  std::string line = "-- ";
  for (char c : in)
    if (c != '\r' && c != '\n') line.push_back(c);
  line += "\r\n";
  const Outcome o = Scan(line + std::string(in));
  FUZZ_CHECK(o.error == plain.error);
  if (!o.error.empty()) return;
  FUZZ_CHECK(o.scanned.text == line + plain.scanned.text);
  FUZZ_CHECK(o.scanned.params == plain.scanned.params);
}

// Whatever follows, a PSQL body and an EXECUTE BLOCK's body keep their text.
void CheckBodies(std::string_view in) {
  struct Head {
    std::string text, scanned;
    std::size_t markers;
  };
  // Both heads end after AS, so the input lands in the body, where a colon is ordinary text.
  const Head heads[] = {
      {"CREATE OR ALTER PROCEDURE P AS ", "CREATE OR ALTER PROCEDURE P AS ", 0},
      {"execute block (X INT = :X) as ", "execute block (X INT = ?) as ", 1},
  };
  for (const Head& head : heads) {
    const Outcome o = Scan(head.text + std::string(in));
    FUZZ_CHECK(o.error != "SQL Parse Error:\r\n\r\nParameter name expected");
    // An unclosed string or comment in the input can still fail the scan, which leaves no text to
    // compare.
    if (!o.error.empty()) continue;
    FUZZ_CHECK(o.scanned.text == head.scanned + std::string(in));
    FUZZ_CHECK(o.scanned.params.size() == head.markers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string text = dbaccess::StatementText(in);
  CheckStatementText(in, text);
  CheckLeadingLineComment(in, CheckScan(in));
  // Scans the normalized form too, whose line breaks are all CR LF.
  CheckScan(text);
  CheckBodies(in);
  return 0;
}
