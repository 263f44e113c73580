#include "export/report.h"

#include <exception>
#include <optional>

#include "dbaccess/blank.h"
#include "dbaccess/database.h"
#include "export/call_log.h"
#include "export/settings.h"
#include "v8napi/text.h"

namespace rrdexport {

namespace {

// A default line with any kind of password in its name keeps only the name.
std::string Masked(const std::string& line) {
  const std::size_t at = PasswordValueAt(line);
  return at == std::string::npos ? line : line.substr(0, at) + "***";
}

std::string Seconds(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

// A separator as the document writes it, quoted so that a blank shows.
std::string Separator(char c) {
  std::string text(1, '"');
  if (c != '\0') text.append(v8napi::AnsiToUtf8(std::string(1, c)));
  text.push_back('"');
  return text;
}

// A file name as the system gave it: UTF-8 on POSIX, the code page on Windows.
std::string FileName(const std::string& name) {
#if defined(_WIN32)
  return v8napi::AnsiToUtf8(name);
#else
  return name;
#endif
}

}  // namespace

std::string ReportText(const Settings& s) {
  // The file's values as it was written: UTF-8, or the code page.
  auto text = [&](const std::string& value) { return s.utf8 ? value : v8napi::AnsiToUtf8(value); };
  std::string r = "RediReraDivu " RRD_VERSION_UTF8 "\n";
  r += s.path.empty() ? "Settings file: none found, the defaults hold\n"
                      : "Settings file: " + FileName(s.path) + "\n";
  if (!s.error.empty()) r += "Settings error: " + v8napi::AnsiToUtf8(s.error) + "\n";
  r += "CodePage = " + text(s.codePage) + "\n";
  r += "DecimalSeparator = " + Separator(s.decimalSeparator) + "\n";
  r += "TimeSeparator = " + Separator(s.timeSeparator) + "\n";
  r += "ClientLibrary = " + text(s.clientLibrary) + "\n";
  r += std::string("ClientInterface = ") + (s.legacyClientInterface ? "legacy" : "auto") + "\n";
  r += "CallTimeout = " + Seconds(s.callTimeout) + "\n";
  r += "LockTimeout = " + Seconds(s.lockTimeout) + "\n";
  r += "ConnectTimeout = " + Seconds(s.connectTimeout) + "\n";
  r += std::string("StrictXml = ") + (s.strictXml ? "yes" : "no") + "\n";
  r += "LogFile = " + text(s.logFile) + "\n";
  r += "[DefaultConnectionParams]\n";
  for (const std::string& line : s.defaultConnectionParams) r += text(Masked(line)) + "\n";

  try {
    const dbaccess::ClientDescription client = dbaccess::DescribeClient();
    r += "Client library: " + FileName(client.file) +
         (client.version.empty() ? "" : " (" + client.version + ")") + "\n";
    r += std::string("Client path: ") +
         (client.objectInterfaces ? "object interfaces" : "legacy calls") + "\n";
  } catch (const std::exception& e) {
    r += "Client library: not loaded: " + v8napi::AnsiToUtf8(e.what()) + "\n";
  }
  const std::string logError = LastLogError();
  if (!logError.empty()) r += "Call log: last write failed at " + logError + "\n";
  return r;
}

}  // namespace rrdexport
