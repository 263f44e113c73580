// The add-in's settings file, read once when the library is loaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rrdexport {

struct Settings {
  std::string codePage = "WINDOWS-1251";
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
  std::vector<std::string> defaultConnectionParams;

  std::string path;   // the file read, empty when none was found
  std::string error;  // non-empty: every call fails with this message
};

// Parses the text of a settings file; problems go into `error`, naming the
// file and the line.
Settings ParseSettings(std::string_view text, const std::string& path);

// The file named by REDIRERADIVU_CONF, else the one beside the library.
// A missing file beside the library gives the built-in defaults.
Settings LoadSettings();

#if defined(_WIN32)
// Fills the separators the file leaves unset from the loading thread's locale.
void ApplyLocaleSeparators(Settings& settings);
#endif

// Loaded on first use (at library load) and only read afterwards.
const Settings& CurrentSettings();

}  // namespace rrdexport
