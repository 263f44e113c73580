/*
 * Writes a finished call as one line of text to the log file. AppendCallLog takes the time, has
 * CallLogLine build the whole line in memory, and passes it to the platform's Append, which opens
 * the file, writes once and closes it. A failure there comes back as a reason and is kept in
 * lastError, the only state shared between calls, guarded by errorMutex until LastLogError reads
 * it.
 */
#include "export/call_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "v8napi/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace rrdexport {

namespace {

// Counted in characters, not bytes: 200 characters of UTF-8 may take up to 800 bytes.
constexpr std::size_t kStatementChars = 200;

// `text` on one line: a tab or a line break would split the fields.
void AppendField(std::string& line, std::string_view text) {
  line += '\t';
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and all non-ASCII
  // text would turn into blanks.
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

// `what` must not be empty: an empty text is found at every position and the loop would never end.
// The search goes on behind the replacement, so inserted text is not searched again.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string Hidden(std::string message, const std::vector<std::string>& hidden) {
  for (const std::string& h : hidden) {
    if (h.empty()) continue;
    ReplaceAll(message, "\"" + h + "\"", "\"***\"");
    if (h.size() >= 4) ReplaceAll(message, h, "***");
  }
  return message;
}

// The first `count` characters of UTF-8 text, never cutting one.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < count; ++n) {
    const std::size_t length = v8napi::Utf8SequenceLength(text.substr(at));
    // A length of 0 marks bytes that form no valid sequence; stepping over one byte keeps the loop
    // moving.
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

// The local time of `seconds` with its offset from UTC, as 2027-01-03T04:05:06.789+0300.
std::string LocalTime(std::int64_t seconds, int milliseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  long offset = 0;
#if defined(_WIN32)
  localtime_s(&local, &t);
  std::tm copy = local;
  // Reads the local clock fields as if they were UTC, so the difference is the offset: 07:05 local
  // at 04:05 UTC gives 10800 seconds. A copy is passed because the call may change the fields.
  offset = static_cast<long>(_mkgmtime(&copy) - t);
#else
  localtime_r(&t, &local);
  offset = local.tm_gmtoff;
#endif
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The sign is taken off before dividing and printed on its own: -12600 seconds are 210 minutes,
  // written as -0330.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text + n, sizeof text - n, ".%03d%c%02ld%02ld", milliseconds,
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::mutex errorMutex;
std::string lastError;  // under errorMutex

// Runs inside AppendCallLog's catch block too, so nothing may escape. If building the text fails,
// the earlier error stays.
void KeepError(const std::string& path, const std::string& reason, std::int64_t seconds,
               int milliseconds) noexcept {
  try {
    std::lock_guard<std::mutex> lock(errorMutex);
    lastError = LocalTime(seconds, milliseconds) + ": \"" + path + "\": " + reason;
  } catch (...) {
  }
}

#if defined(_WIN32)
std::string SystemMessage(DWORD code) {
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  return n == 0 ? "error " + std::to_string(code) : std::string(text, n);
}

// Empty, or why the line could not be appended.
std::string Append(const std::string& path, bool utf8, const std::string& line) {
  const v8napi::WideString name =
      utf8 ? v8napi::TextToWide(path, v8napi::kUtf8Encoding) : v8napi::AnsiToWide(path);
  // Others may rename, truncate or delete it meanwhile (a log rotation).
  HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemMessage(::GetLastError());
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  // Read before CloseHandle, which may overwrite the code.
  const DWORD code = ::GetLastError();
  ::CloseHandle(file);
  if (!ok) return SystemMessage(code);
  return written == line.size() ? std::string() : "the line was written in part";
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }
unsigned long ThreadId() { return ::GetCurrentThreadId(); }
#else
std::string Append(const std::string& path, bool utf8, const std::string& line) {
  const std::string name = utf8 ? path : v8napi::AnsiToUtf8(path);
  // Opened for each line: after a rotation by rename the next line goes to
  // the new file; O_APPEND puts every line at the end, also after a truncate.
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return std::strerror(errno);
  ssize_t n;
  // A write interrupted before it took any byte returns -1, so repeating it cannot double the
  // text. A short write is not continued, as another process's line could already stand behind it.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may change errno.
  const int code = errno;
  ::close(fd);
  if (n < 0) return std::strerror(code);
  return static_cast<std::size_t>(n) == line.size() ? std::string() : "the line was written in part";
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }
unsigned long ThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }
#endif

}  // namespace

std::string CallLogLine(const CallRecord& record, std::int64_t seconds, int milliseconds,
                        unsigned long process, unsigned long thread) {
  std::string line = LocalTime(seconds, milliseconds);
  line += '\t' + std::to_string(process) + '\t' + std::to_string(thread);
  AppendField(line, record.database);
  line += record.ok ? "\tTrue" : "\tFalse";
  line += '\t' + std::to_string(record.rows) + '\t' + std::to_string(record.affected) + '\t' +
          std::to_string(record.milliseconds);
  AppendField(line, FirstCharacters(record.statement, kStatementChars));
  // Values are hidden before control characters become blanks; the other way round, a value with a
  // line break would no longer match.
  AppendField(line, Hidden(record.message, record.hidden));
  line += '\n';
  return line;
}

void AppendCallLog(const std::string& path, bool utf8, const CallRecord& record) noexcept {
  if (path.empty()) return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Both parts come from one reading of the clock, so they fit together: 12345 ms gives 12 and
  // 345.
  const std::int64_t seconds = now / 1000;
  const int milliseconds = static_cast<int>(now % 1000);
  try {
    const std::string reason =
        Append(path, utf8, CallLogLine(record, seconds, milliseconds, ProcessId(), ThreadId()));
    if (!reason.empty()) {
#if defined(_WIN32)
      // The system's message is in the code page here, while LastLogError promises UTF-8.
      KeepError(utf8 ? path : v8napi::AnsiToUtf8(path), v8napi::AnsiToUtf8(reason), seconds,
                milliseconds);
#else
      KeepError(utf8 ? path : v8napi::AnsiToUtf8(path), reason, seconds, milliseconds);
#endif
    }
  } catch (...) {
    KeepError(path, "out of memory", seconds, milliseconds);
  }
}

std::string LastLogError() {
  std::lock_guard<std::mutex> lock(errorMutex);
  return lastError;
}

}  // namespace rrdexport
