// The call log a settings file may ask for: one line per call, appended
// with one write, so that calls of many threads and processes never mix
// within a line, and a renamed or truncated file is simply written on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rrdexport {

// What a call's line says. Texts in UTF-8; never a connection line or a
// parameter's value.
struct CallRecord {
  std::string database;
  std::string statement;
  bool ok = false;
  std::uint64_t rows = 0;
  std::uint64_t affected = 0;
  std::int64_t milliseconds = 0;
  std::string message;  // of a failure
  // Texts the line must not show: the parameters' values and the
  // passwords of the connection lines, which a message may quote.
  std::vector<std::string> hidden;
};

// The line of `record`, with its end: tab-separated fields, in order the
// local time with its offset, the process, the thread, the database, True
// or False, rows, rows affected, milliseconds, the statement's first 200
// characters and the message, each on one line (control characters become
// blanks), the message with every `hidden` text quoted in it, or any of
// four bytes or more, as ***. `now`: seconds and milliseconds since the epoch.
std::string CallLogLine(const CallRecord& record, std::int64_t seconds, int milliseconds,
                        unsigned long process, unsigned long thread);

// Appends the line of `record` to the file at `path` (a settings value:
// UTF-8 when `utf8`, else the code page). Never throws: a failed write is
// kept for LastLogError, the call goes on as it ended.
void AppendCallLog(const std::string& path, bool utf8, const CallRecord& record) noexcept;

// The last failed write, with its time, in UTF-8; empty when none failed.
std::string LastLogError();

}  // namespace rrdexport
