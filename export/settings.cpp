/*
 * Turns a file of "Key = Value" lines, plus one section of connection lines, into a single
 * Settings object held for the whole library. LoadCurrentSettings drives the path: candidate
 * locations are built, the first file found is read whole and parsed, and the result is moved into
 * a function-local static that CurrentSettings reads. Problems travel as text in `error` rather
 * than as exceptions, and the first one ends the parse. A separator of several UTF-8 bytes does
 * not fit its char field, so it waits until TakeIntoCodePage runs with the code page set. Nothing
 * here locks the store, so loading and later changes must be over before other threads read it.
 */
#include "export/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "dbaccess/blank.h"
#include "dbaccess/dpb.h"
#include "v8napi/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rrdexport {

namespace {

constexpr std::string_view kParamsSection = "DefaultConnectionParams";

using dbaccess::text::TrimBlanks;

using dbaccess::text::EqualsNoCase;

std::string LineError(const std::string& path, std::size_t line, const std::string& what) {
  return "Settings file \"" + path + "\", line " + std::to_string(line) + ": " + what;
}

// This module's own file, to find the settings beside it.
std::string ModuleDirectory() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  // The address of this function lies in the library itself, so the handle is the library's and
  // not the host program's. The reference count is left unchanged, so no FreeLibrary is owed.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleDirectory), &module))
    return {};
  char name[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(module, name, sizeof name);
  // A path that does not fit is cut and its length comes back as the buffer size; a cut path would
  // name a wrong directory, so it counts as no answer.
  if (n == 0 || n >= sizeof name) return {};
  std::string path(name, n);
  std::size_t slash = path.find_last_of("\\/");
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  std::size_t slash = path.rfind('/');
#endif
  // "/opt/x/lib.so" gives "/opt/x"; a bare file name without a slash gives the current directory.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The whole content of a file into `text`; 0, or the errno of the failure.
int ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  // The C standard does not oblige fopen or fread to set errno. Clearing it keeps a stale code
  // from being reported, and EIO stands in when none was set, so a failure never returns 0.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return errno != 0 ? errno : EIO;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  // fread gives 0 both at the end and on an error, and only ferror tells them apart. On Linux a
  // directory opens for reading without complaint and fails only here. `text` may then hold part
  // of the content.
  if (std::ferror(file.get())) return errno != 0 ? errno : EIO;
  return 0;
}

// Valid UTF-8 that holds a byte beyond ASCII: text no single-byte code page
// is likely to spell by chance.
bool LooksUtf8(std::string_view text) {
  bool beyondAscii = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = v8napi::Utf8SequenceLength(text.substr(i));
    // One malformed sequence anywhere makes the whole file count as code page text. Pure ASCII and
    // empty text also end up false, through the flag, as they read the same either way.
    if (n == 0) return false;
    beyondAscii = beyondAscii || n > 1;
    i += n;
  }
  return beyondAscii;
}

// The keys above the section, for a line of them written below it.
constexpr std::string_view kKeys[] = {"CodePage",    "DecimalSeparator", "TimeSeparator",
                                      "ClientLibrary", "ClientInterface", "CallTimeout",
                                      "LockTimeout", "ConnectTimeout",   "StrictXml",
                                      "LogFile"};

// The settings error of a line of the section that would fail every call,
// checked as the parameter block takes a call's lines; empty when the line
// is sent or skipped.
std::string ParamLineRefusal(const std::string& line, const std::string& path, std::size_t lineNo) {
  std::string written;
  const dbaccess::detail::NameRule rule = dbaccess::detail::RuleOfName(line, written);
  if (rule == dbaccess::detail::NameRule::kSkipped || rule == dbaccess::detail::NameRule::kSent)
    return {};
  if (rule == dbaccess::detail::NameRule::kNotSent)
    return LineError(path, lineNo,
                     "\"" + written + "\" is a connection parameter the add-in does not send");
  // Reached only when the name is neither a known parameter nor a skipped line. "CallTimeout = 30"
  // below the section is thus told where it belongs. A key added to ParseSettings needs an entry
  // in kKeys too, or it gets the general message below.
  for (std::string_view key : kKeys)
    if (EqualsNoCase(TrimBlanks(written), key))
      return LineError(path, lineNo,
                       "the setting " + std::string(key) + " belongs above [DefaultConnectionParams]");
  return LineError(path, lineNo,
                   "\"" + written +
                       "\" is no connection parameter name (write name=value without blanks around "
                       "\"=\")");
}

#if defined(_WIN32)
constexpr const char* kFileName = "RediReraDivu.conf";
constexpr char kSlash = '\\';
#else
constexpr const char* kFileName = "libRediReraDivu.conf";
constexpr char kSlash = '/';
#endif

}  // namespace

std::size_t PasswordValueAt(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return eq;
  // Only the name is searched, so a value that happens to contain the word does not count. For
  // "sys_password=abc" the "=" is at 12 and the result is 13; with nothing after the "=" the
  // result equals the line's length, still a valid start for substr.
  std::string name(line.substr(0, eq));
  for (char& c : name) c = dbaccess::text::AsciiLower(c);
  return name.find("password") == std::string::npos ? std::string_view::npos : eq + 1;
}

// Of a key given twice the last line wins, while connection lines are all kept in file order,
// repeats included. On an error the fields read so far stay set, so a caller must look at `error`
// first.
Settings ParseSettings(std::string_view text, const std::string& path) {
  Settings s;
  s.path = path;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) {
    // Left in place, the mark would become part of the first line, and a key there would match no
    // name.
    text.remove_prefix(kByteOrderMark.size());
    s.utf8 = true;
  } else {
    s.utf8 = LooksUtf8(text);
  }
  bool inParams = false;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number in a message agrees with what an
    // editor shows.
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // A last line without a newline is still taken: substr with npos yields the rest, and the
    // emptied text ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = TrimBlanks(raw);
    // Comments are whole lines only: a "#" or ";" further on belongs to the value, as in "LogFile
    // = a#b".
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      // A lone "[" is refused here as well, its last character being "[" itself, so size() - 2
      // below cannot wrap around.
      if (line.back() != ']') {
        s.error = LineError(path, lineNo, "a section name must end with \"]\"");
        return s;
      }
      std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
      if (!EqualsNoCase(name, kParamsSection)) {
        s.error = LineError(path, lineNo, "unknown section [" + std::string(name) + "]");
        return s;
      }
      // Never cleared again: from here to the end of the file every line that is not blank, a
      // comment or a section header is a connection line.
      inParams = true;
      continue;
    }
    if (inParams) {
      // Parameter lines go to the server exactly as written; one the
      // parameter block would refuse is found now, not at every call.
      std::string param(raw);
      s.error = ParamLineRefusal(param, path, lineNo);
      if (!s.error.empty()) return s;
      s.defaultConnectionParams.push_back(std::move(param));
      continue;
    }

    // The first "=" splits the line, so a value may hold further ones.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      s.error = LineError(path, lineNo, "expected \"Key = Value\"");
      return s;
    }
    std::string_view key = TrimBlanks(line.substr(0, eq));
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    // One pair of quotes is taken off after trimming, which lets a value be a blank or begin and
    // end with one. A single quote character has size 1 and stays as the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);

    // An empty decimal separator would run integer and fraction digits
    // together; times of fixed width read fine without one.
    auto separator = [&](char& target, bool& set, bool mayBeEmpty) {
      // A UTF-8 file spells one character beyond ASCII in several bytes.
      const bool utf8Char = s.utf8 && value.size() > 1 &&
                            v8napi::Utf8SequenceLength(value) == value.size();
      // In a UTF-8 file the bytes C2 B7 are one sequence of length 2 equal to the value's size, so
      // they pass; the same two bytes in a code page file are two characters and are refused.
      if ((value.size() > 1 && !utf8Char) || (value.empty() && !mayBeEmpty)) {
        s.error = LineError(path, lineNo,
                            std::string(key) + (mayBeEmpty ? " must be one character or empty"
                                                           : " must be one character"));
        return false;
      }
      // For a character of several bytes this is only its first byte, a placeholder that
      // TakeIntoCodePage replaces. The flag set next keeps the locale from overriding the file on
      // Windows.
      target = value.empty() ? '\0' : value.front();
      set = true;
      // A repeated key must drop the character waiting from its earlier line; otherwise
      // TakeIntoCodePage would put that one over the later value.
      std::erase_if(s.utf8Separators, [&](const Settings::Utf8Separator& u) {
        return EqualsNoCase(u.key, key);
      });
      // `mayBeEmpty` is true for the time separator alone and so tells the two apart. The stored
      // key is a literal because the field is a bare pointer and `key` only views the text being
      // parsed.
      if (utf8Char)
        s.utf8Separators.push_back({mayBeEmpty ? "TimeSeparator" : "DecimalSeparator",
                                    std::string(value), lineNo});
      return true;
    };
    // Seconds from `least` on, or empty for none.
    auto seconds = [&](std::optional<int>& target, int least) {
      // An empty value undoes the same key given on an earlier line.
      if (value.empty()) {
        target.reset();
        return true;
      }
      int n = 0;
      // Five digits at most keep the sum below 100000, so it cannot overflow an int. "300" runs 3,
      // 30, 300; "40000" passes as digits but is refused by the upper bound, and "-5" fails on its
      // sign.
      const bool digits =
          value.size() <= 5 && value.find_first_not_of("0123456789") == std::string_view::npos;
      for (char c : value) n = digits ? n * 10 + (c - '0') : n;
      if (!digits || n < least || n > 32767) {
        s.error = LineError(path, lineNo,
                            std::string(key) + " must be a number of seconds from " +
                                std::to_string(least) + " to 32767, or empty");
        return false;
      }
      target = n;
      return true;
    };
    // One of two words, in any letter case: the first sets `target`, the
    // second clears it.
    auto either = [&](bool& target, std::string_view set, std::string_view clear,
                      const char* refusal) {
      if (!EqualsNoCase(value, set) && !EqualsNoCase(value, clear)) {
        s.error = LineError(path, lineNo, refusal);
        return false;
      }
      target = EqualsNoCase(value, set);
      return true;
    };
    if (EqualsNoCase(key, "CodePage")) {
      if (value.empty()) {
        s.error = LineError(path, lineNo, "CodePage must not be empty");
        return s;
      }
      s.codePage = value;
      // The name is not checked here; the line number is kept beside it.
      s.codePageLine = lineNo;
    } else if (EqualsNoCase(key, "DecimalSeparator")) {
      if (!separator(s.decimalSeparator, s.decimalSeparatorSet, false)) return s;
    } else if (EqualsNoCase(key, "TimeSeparator")) {
      if (!separator(s.timeSeparator, s.timeSeparatorSet, true)) return s;
    } else if (EqualsNoCase(key, "LockTimeout")) {
      if (!seconds(s.lockTimeout, 0)) return s;
    } else if (EqualsNoCase(key, "ConnectTimeout")) {
      // 0 would refuse every attach at once.
      if (!seconds(s.connectTimeout, 1)) return s;
    } else if (EqualsNoCase(key, "CallTimeout")) {
      // 0 would cancel every call at once.
      if (!seconds(s.callTimeout, 1)) return s;
    } else if (EqualsNoCase(key, "ClientInterface")) {
      if (!either(s.legacyClientInterface, "legacy", "auto",
                  "ClientInterface must be \"auto\" or \"legacy\""))
        return s;
    } else if (EqualsNoCase(key, "StrictXml")) {
      if (!either(s.strictXml, "yes", "no", "StrictXml must be yes or no")) return s;
    } else if (EqualsNoCase(key, "LogFile")) {
      s.logFile = value;
    } else if (EqualsNoCase(key, "ClientLibrary")) {
      if (value.empty()) {
        s.error = LineError(path, lineNo, "ClientLibrary must not be empty");
        return s;
      }
      s.clientLibrary = value;
    } else {
      // An unknown key is an error, so a misspelt one is reported instead of silently leaving its
      // default in force.
      s.error = LineError(path, lineNo, "unknown key \"" + std::string(key) + "\"");
      return s;
    }
  }
  return s;
}

void TakeIntoCodePage(Settings& settings) {
#if defined(_WIN32)
  if (settings.utf8)
    settings.clientLibrary =
        v8napi::WideToAnsi(v8napi::TextToWide(settings.clientLibrary, v8napi::kUtf8Encoding));
#endif
  for (const Settings::Utf8Separator& u : settings.utf8Separators) {
    // An error that is already there is kept, not replaced by a later one.
    if (!settings.error.empty()) break;
    std::size_t missing = std::string::npos;
    const std::string byte =
        v8napi::WideToAnsi(v8napi::TextToWide(u.text, v8napi::kUtf8Encoding), missing);
    // The character must exist in the code page and take exactly one byte there, since the target
    // is a char. C2 B7 becomes the single byte B7 in WINDOWS-1251; a multi-byte code page can give
    // two bytes, which is refused.
    if (missing != std::string::npos || byte.size() != 1) {
      settings.error = LineError(settings.path, u.line,
                                 std::string(u.key) + " must be a character of the code page " +
                                     v8napi::CodePage());
      break;
    }
    (std::string_view(u.key) == "TimeSeparator" ? settings.timeSeparator
                                                : settings.decimalSeparator) = byte.front();
  }
  settings.utf8Separators.clear();
}

SettingsLocations DefaultSettingsLocations(std::string_view systemDirectory) {
  SettingsLocations where;
  // A variable set to nothing counts as not set, so the usual places are still searched.
  if (const char* env = std::getenv("REDIRERADIVU_CONF"); env != nullptr && *env != '\0')
    where.named = env;
  if (const std::string dir = ModuleDirectory(); !dir.empty())
    where.besideLibrary = dir + kSlash + kFileName;
  std::string system(systemDirectory);
#if defined(_WIN32)
  char expanded[MAX_PATH * 2];
  const DWORD n = ExpandEnvironmentStringsA(system.c_str(), expanded, sizeof expanded);
  // The count includes the terminating NUL, hence n - 1. A count above the buffer size is the room
  // that would have been needed, so the location is dropped.
  system = n == 0 || n > sizeof expanded ? std::string() : std::string(expanded, n - 1);
  if (system.find('%') != std::string::npos) system.clear();  // the variable is not set
#endif
  if (!system.empty()) where.system = system + kSlash + kFileName;
  return where;
}

Settings LoadSettings(const SettingsLocations& where) {
  auto unreadable = [](const std::string& path, int code) {
    Settings s;
    s.path = path;
    s.error = "Settings file \"" + path + "\" cannot be read: " + std::strerror(code);
    return s;
  };
  std::string text;
  if (!where.named.empty()) {
    // A missing file is an error here, with no step on to the other places: a mistyped path must
    // not end in settings from elsewhere.
    const int code = ReadWholeFile(where.named, text);
    return code == 0 ? ParseSettings(text, where.named) : unreadable(where.named, code);
  }
  for (const std::string* path : {&where.besideLibrary, &where.system}) {
    if (path->empty()) continue;
    const int code = ReadWholeFile(*path, text);
    // Only absence moves the search on. A file that exists but cannot be read, for want of
    // permission say, ends it with an error, so another file's settings do not quietly take its
    // place.
    if (code == ENOENT || code == ENOTDIR) continue;  // not there: the next one
    return code == 0 ? ParseSettings(text, *path) : unreadable(*path, code);
  }
  // Both `path` and `error` are empty here, which tells built-in defaults from a file that was
  // read.
  return Settings{};
}

namespace {

Settings& SettingsStore() {
  // Built on first use, so a reader that comes before loading gets the defaults whatever the order
  // of static initialisation.
  static Settings settings;
  return settings;
}

}  // namespace

Settings& LoadCurrentSettings(std::string_view systemDirectory) {
  Settings s = LoadSettings(DefaultSettingsLocations(systemDirectory));
#if defined(_WIN32)
  // Must follow the parse, because it fills only the separators whose flags the file left unset.
  ApplyLocaleSeparators(s);
#endif
  // Assigned into the same object, so references to the store stay valid, though views into its
  // former strings do not.
  SettingsStore() = std::move(s);
  return SettingsStore();
}

// The same object that LoadCurrentSettings hands out for changing, so what is applied through that
// reference shows here.
const Settings& CurrentSettings() { return SettingsStore(); }

}  // namespace rrdexport
