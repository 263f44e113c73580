// Statement text and the marker scan over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/errors.h"
#include "dbaccess/statement_text.h"
#include "fuzz/check.h"

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$';
}

void CheckStatementText(std::string_view in, const std::string& text) {
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  // The bound leaves room for each byte to become two, as a lone line feed does when it gains a
  // carriage return, plus a closing line break.
  FUZZ_CHECK(text.size() <= 2 * in.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Together these two checks allow CR and LF only as a pair in that order.
    if (text[i] == '\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    if (text[i] == '\n') FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
  }
  if (!text.empty()) FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
  // Text already in this form must pass through unchanged.
  FUZZ_CHECK(dbaccess::StatementText(text) == text);
}

void CheckScan(std::string_view in) {
  try {
    const auto r = dbaccess::ScanStatement(in);
    FUZZ_CHECK(r.text.size() <= in.size());
    std::size_t marks = 0;
    for (char c : r.text) marks += c == '?';
    // Each parameter needs its own "?" in the text. There may be more marks than parameters, so
    // this is not an equality.
    FUZZ_CHECK(marks >= r.params.size());
    // Without ":" or "?" no parameter can begin, and the scan must return its input untouched.
    if (in.find_first_of(":?") == std::string_view::npos) FUZZ_CHECK(r.text == in);
    for (const auto& p : r.params) {
      FUZZ_CHECK(p.find('"') == std::string::npos);
      bool plain = !p.empty();
      for (char c : p) plain = plain && IsNameChar(c);
      // A name that is not a plain one came in double quotes.
      if (!plain) FUZZ_CHECK(in.find(":\"" + p + "\"") != std::string_view::npos ||
                             in.find("?\"" + p + "\"") != std::string_view::npos);
    }
  } catch (const dbaccess::EIBClientError& e) {
    // A refusal must carry one of these three messages. Another exception type is not caught here
    // and ends the run.
    const std::string m = e.what();
    FUZZ_CHECK(m == "SQL Parse Error:\r\n\r\nEOF in comment detected" ||
               m == "SQL Parse Error:\r\n\r\nEOF in string detected" ||
               m == "SQL Parse Error:\r\n\r\nParameter name expected");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string text = dbaccess::StatementText(in);
  CheckStatementText(in, text);
  CheckScan(in);
  // The normalized text is scanned too, so the scanner meets both raw line ends and paired ones.
  CheckScan(text);
  return 0;
}
