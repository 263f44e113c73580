// The add-in's settings file, read once when the library is loaded, and
// the one place their defaults are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rrdexport {

struct Settings {
  std::string codePage = "WINDOWS-1251";
  std::size_t codePageLine = 0;  // the line that gives it, 0 for none
  char decimalSeparator = '.';  // '\0': nothing is written
  char timeSeparator = ':';
  // Whether the file gives the separator; on Windows an unset one comes
  // from the locale of the loading thread.
  bool decimalSeparatorSet = false;
  bool timeSeparatorSet = false;
#if defined(_WIN32)
  std::string clientLibrary = "gds32.dll";
#else
  std::string clientLibrary = "libfbclient.so.2";
#endif
  // true: only the client library's legacy calls, even where it offers
  // its object interfaces (ClientInterface = legacy).
  bool legacyClientInterface = false;
  std::vector<std::string> defaultConnectionParams;
  // Seconds a call may run before it is cancelled; none: no bound.
  std::optional<int> callTimeout;
  // Seconds; none keeps the unbounded wait. LockTimeout 0: no wait at all.
  std::optional<int> lockTimeout;
  std::optional<int> connectTimeout;  // when the lines give no connect_timeout
  // Yes: line breaks and tabs in values written as character references,
  // what XML cannot hold refused, column names checked as XML names. No:
  // values and names as they are, for readers that go line by line.
  bool strictXml = true;
  // Where each call appends its line; empty: no log. In the file's bytes
  // (see `utf8`).
  std::string logFile;

  // The file is UTF-8 (it starts with the byte-order mark, or it is valid
  // UTF-8 holding bytes beyond ASCII), else in the code page. Its default
  // lines are then sent as they are, and a separator beyond ASCII waits in
  // `utf8Separators` for TakeIntoCodePage.
  bool utf8 = false;
  struct Utf8Separator {
    const char* key;  // DecimalSeparator or TimeSeparator
    std::string text;  // one UTF-8 character
    std::size_t line;
  };
  std::vector<Utf8Separator> utf8Separators;

  std::string path;   // the file read, empty when none was found
  // Non-empty: the settings could not be applied at load, and every call
  // fails with this message.
  std::string error;
};

// Where the value of a connection line whose name holds "password" (in any
// letter case) begins; npos for any other line.
std::size_t PasswordValueAt(std::string_view line);

// Parses the text of a settings file; problems go into `error`, naming the
// file and the line.
Settings ParseSettings(std::string_view text, const std::string& path);

// Takes a UTF-8 file's values into the code page, once it is set: the
// separators (one the code page lacks goes into `error`) and, on Windows,
// whose loader takes ANSI names, the client library's name.
void TakeIntoCodePage(Settings& settings);

// Where the settings file is looked for. A file named by the environment
// variable is the only one read, and must be readable; otherwise the first
// of the others that exists is read; none gives the built-in defaults.
struct SettingsLocations {
  std::string named;          // REDIRERADIVU_CONF, empty when unset
  std::string besideLibrary;  // the settings file in the library's directory
  std::string system;         // the settings file in the system directory
};

// The locations for this library: the environment variable, the library's
// own directory, and `systemDirectory` (on Windows, %VAR% in it is expanded;
// a variable that is not set leaves the system location out).
SettingsLocations DefaultSettingsLocations(std::string_view systemDirectory);

Settings LoadSettings(const SettingsLocations& where);

// Reads the settings once, at library load; the library's main block names
// the system directory, and applies them through the reference before any
// call (an error in applying them goes into `error`).
Settings& LoadCurrentSettings(std::string_view systemDirectory);

#if defined(_WIN32)
// Fills the separators the file leaves unset from the loading thread's locale.
void ApplyLocaleSeparators(Settings& settings);
#endif

// The settings read by LoadCurrentSettings (the defaults before it ran);
// only read afterwards.
const Settings& CurrentSettings();

}  // namespace rrdexport
