// rrd-query: runs ExecuteQuery of the add-in from the command line, driving
// the library through its three exports exactly as the platform does.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/v8host.h"

namespace {

// Goes to stdout with status 0 for --help, and to stderr with status 2 when the number of
// positional arguments does not fit.
const char kUsage[] =
    "usage: rrd-query [--library PATH] [--sql-file FILE] [--params-file FILE] [--verbose]\n"
    "                 [--param NAME=TEXT]... [--param-number NAME=NUMBER]...\n"
    "                 DATABASE SQL OUTPUT [PARAMS]\n"
    "       (SQL is left out with --sql-file, PARAMS with --params-file)\n"
    "       rrd-query [--library PATH] --version | --report\n"
    "--verbose: the call's RowCount, RowsAffected and elapsed time on stderr.\n"
    "--version: the Version of the add-in it loads.\n"
    "--report: the add-in's Report: its settings file and settings, the client library.\n"
    "While a call runs past a second, its progress shows on stderr when that is a terminal.\n"
    "--param, --param-number: SetParameter(NAME, a string or a number) before the call.\n"
    "Runs one SQL statement through the add-in and writes the result as XML to OUTPUT.\n"
    "Text is read as UTF-8 (a byte-order mark in a file is skipped; other bytes than\n"
    "UTF-8 are refused); PARAMS are name=value lines (user_name=..., lc_ctype=...).\n"
    "Exit status: 0 when ExecuteQuery returned True, 1 when it returned False, 2 otherwise.\n";

// A file's text, without the byte-order mark an editor may put first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw v8host::HostError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty file inserts no characters, which sets failbit on `text`; str() still gives the empty
  // string, so an empty file reads as empty text.
  text << in.rdbuf();
  std::string content = text.str();
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  return content;
}

// UTF-8 as the host's text; anything else is refused, not replaced, so that
// what reaches the add-in is what was written. `what` names it with its verb.
std::u16string Wide(const std::string& text, const char* what) {
  // npos left in place means the whole text converted. Otherwise `invalid` is a zero-based index,
  // and the message counts from one: a bad first byte is index 0, reported as byte 1.
  std::size_t invalid = std::string::npos;
  std::u16string wide = v8host::Utf8ToUtf16(text, &invalid);
  if (invalid != std::string::npos)
    throw v8host::HostError(std::string(what) + " not valid UTF-8 at byte " +
                            std::to_string(invalid + 1));
  return wide;
}

// The add-in beside this program, as the build lays them out.
std::string DefaultLibrary() {
  // readlink writes no terminating NUL, so the path is built from the length it returns. When it
  // fails, n is -1 and the library is sought in the current directory. A program at
  // /opt/x/rrd-query gives /opt/x/libRediReraDivu.so.
  std::vector<char> self(4096);
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string dir = ".";
  if (n > 0) {
    std::string path(self.data(), static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = path.substr(0, slash);
  }
  return dir + "/libRediReraDivu.so";
}

// A property of the object as text: a number in decimal, a string as UTF-8.
std::string PropertyText(v8host::ILanguageExtenderBase& language, v8host::MemoryManager& memory,
                         const char16_t* name) {
  const long prop = language.FindProp(name);
  v8host::tVariant value = v8host::EmptyVariant();
  if (prop < 0 || !language.GetPropVal(prop, &value))
    throw v8host::HostError("the add-in gives no property " + v8host::Utf16ToUtf8(name));
  std::string text;
  if (value.vt == v8host::VTYPE_I4) {
    text = std::to_string(value.lVal);
  } else if (value.vt == v8host::VTYPE_R8) {
    // The double is copied out of the raw bytes of the value area, then cut to an integer because
    // to_string on a double would add six decimals: 3000000000.0 prints as 3000000000. This holds
    // for values from 0 to below 2^64.
    double d;
    std::memcpy(&d, value.area, sizeof d);
    text = std::to_string(static_cast<unsigned long long>(d));
  } else if (value.vt == v8host::VTYPE_PWSTR) {
    text = v8host::Utf16ToUtf8(std::u16string_view(value.wstr.pwstrVal, value.wstr.wstrLen));
  }
  // Released only now, since `text` had to take its own copy of the string first. A value of
  // another type leaves `text` empty.
  v8host::ReleaseVariant(memory, value);
  return text;
}

// Works in stages: parse the options, answer --version or --report, check the positional
// arguments, then load the add-in, set the parameters and make the call. Returns the exit status;
// what it throws becomes status 2 in main.
int Run(int argc, char** argv) {
  std::string library = DefaultLibrary();
  std::string sqlFile, paramsFile;
  bool version = false, report = false, verbose = false;
  // SetParameter's names and values, in order; a number as the platform passes one.
  struct Value {
    // `text` is filled for numbers too, as the source `real` is parsed from; `real` has a meaning
    // only when `number` is true.
    std::string name, text;
    bool number;
    double real = 0;
  };
  std::vector<Value> values;
  auto named = [](const std::string& option, const std::string& pair, bool number) {
    // The first '=' splits the pair, so a value may hold more of them: A=b=c gives the name A and
    // the text b=c. An empty name is refused, an empty text is kept.
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) throw v8host::HostError(option + " needs NAME=VALUE");
    Value v{pair.substr(0, eq), pair.substr(eq + 1), number};
    // from_chars, not stod: the environment's locale is in force and would
    // take "0,5" and refuse "0.5" where the separator is a comma.
    if (number) {
      const char* end = v.text.data() + v.text.size();
      const auto [stop, error] = std::from_chars(v.text.data(), end, v.real);
      // Stopping short of the end is an error as well: 1.5x parses as 1.5 and stops at the x. An
      // empty text or a leading plus sign is refused by from_chars itself.
      if (error != std::errc() || stop != end) throw v8host::HostError("not a number: " + v.text);
    }
    return v;
  };
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves `i` past it, so a value that starts with '-' is not read
    // as an option. Call it once per option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw v8host::HostError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--library") library = value();
    else if (arg == "--sql-file") sqlFile = value();
    else if (arg == "--params-file") paramsFile = value();
    else if (arg == "--version") version = true;
    else if (arg == "--report") report = true;
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--param") values.push_back(named(arg, value(), false));
    else if (arg == "--param-number") values.push_back(named(arg, value(), true));
    else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw v8host::HostError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }

  // Positional arguments are not looked at here. With both options the version line comes first.
  if (version || report) {
    v8host::AddIn addIn(library);
    v8host::ComponentObject object(addIn, u"TRediReraDivu");
    v8host::HostConnection connection;
    v8host::MemoryManager memory;
    if (!object.Attach(connection, memory)) throw v8host::HostError("the add-in refused Init");
    if (version)
      std::cout << "rrd-query " << PropertyText(object.Language(), memory, u"Version") << "\n";
    if (report) std::cout << PropertyText(object.Language(), memory, u"Report");
    // Called while `connection` and `memory` still exist: they are declared after `object` and so
    // are destroyed before it.
    object.InitDone().Done();
    return 0;
  }

  std::string database, sql, output, params;
  std::size_t k = 0;
  // DATABASE and OUTPUT are needed in each form, SQL only without --sql-file. PARAMS may add one
  // more unless --params-file is given: three or four arguments with neither file, exactly two
  // with both.
  const std::size_t needed = 2 + (sqlFile.empty() ? 1 : 0);
  if (positional.size() < needed || positional.size() > needed + (paramsFile.empty() ? 1 : 0)) {
    std::cerr << kUsage;
    return 2;
  }
  database = positional[k++];
  // `k` moves on only when SQL is positional, so OUTPUT is the second argument with --sql-file and
  // the third without it.
  sql = sqlFile.empty() ? positional[k++] : ReadFile(sqlFile);
  output = positional[k++];
  // Tells parameters that are empty from parameters not given: an empty --params-file still makes
  // the call pass a fourth argument. Must be worked out before `k` moves past PARAMS.
  const bool haveParams = !paramsFile.empty() || k < positional.size();
  if (!paramsFile.empty()) params = ReadFile(paramsFile);
  else if (k < positional.size()) params = positional[k++];

  // Checked before the add-in is loaded: a refused argument reaches nothing.
  const std::u16string wideDatabase = Wide(database, "the database name is");
  const std::u16string wideSql = Wide(sql, "the SQL text is");
  const std::u16string wideOutput = Wide(output, "the output file name is");
  const std::u16string wideParams = Wide(params, "the connection parameters are");

  v8host::AddIn addIn(library);
  v8host::ComponentObject object(addIn, u"TRediReraDivu");
  v8host::HostConnection connection;
  v8host::MemoryManager memory;
  if (!object.Attach(connection, memory)) throw v8host::HostError("the add-in refused Init");

  // The status line the platform would show, on one line of a terminal.
  if (isatty(STDERR_FILENO)) {
    // The return to the line's start overwrites the last text, and the escape sequence erases the
    // rest of the line, so a shorter text leaves no tail of a longer one. A null text clears the
    // line.
    connection.onStatusLine = [](const char16_t* text) {
      if (text == nullptr) std::cerr << "\r\033[K" << std::flush;
      else std::cerr << "\r" << v8host::Utf16ToUtf8(text) << "\033[K" << std::flush;
    };
  }

  v8host::ILanguageExtenderBase& language = object.Language();
  const long method = language.FindMethod(u"ВыполнитьЗапрос");
  if (method < 0) throw v8host::HostError("the add-in has no method ВыполнитьЗапрос");

  if (!values.empty()) {
    // Looked up only when there are values to set, so a plain query does not depend on this
    // method.
    const long set = language.FindMethod(u"SetParameter");
    if (set < 0) throw v8host::HostError("the add-in has no method SetParameter");
    // Passed in command-line order, a repeated name as often as it was given. The first refusal
    // prints the collected errors and ends with status 1, before the query is run.
    for (const Value& v : values) {
      v8host::Params pair;
      pair.Wide(Wide(v.name, "a parameter name is"));
      if (v.number) {
        pair.Number(v8host::VTYPE_R8, v.real);
      } else {
        pair.Wide(Wide(v.text, "a parameter value is"));
      }
      if (!language.CallAsProc(set, pair.Data(), pair.Count())) {
        for (const auto& error : connection.Errors())
          std::cerr << v8host::Utf16ToUtf8(error.description) << "\n";
        return 1;
      }
    }
  }

  v8host::Params args;
  args.Wide(wideDatabase).Wide(wideSql).Wide(wideOutput);
  if (haveParams) args.Wide(wideParams);

  v8host::tVariant result = v8host::EmptyVariant();
  // A steady clock, so a change of the system time cannot distort the figure. Only the call is
  // measured, not the loading of the add-in or the setting of parameters.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = language.CallAsFunc(method, &result, args.Data(), args.Count());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // True needs all three: the call succeeded, the result is a boolean, and its byte is 1. Read
  // before the result is released.
  const bool returned = ok && result.vt == v8host::VTYPE_BOOL && v8host::BoolByte(result) == 1;
  v8host::ReleaseVariant(memory, result);
  if (verbose) {
    char seconds[32];
    // The decimal separator follows the locale set in main: half a second shows as 0.500 or 0,500.
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed.count());
    // The properties are read before Done ends the object's work, and after a failed call too.
    std::cerr << "RowCount: " << PropertyText(language, memory, u"RowCount") << "\n"
              << "RowsAffected: " << PropertyText(language, memory, u"RowsAffected") << "\n"
              << "Elapsed: " << seconds << " s\n";
  }
  object.InitDone().Done();

  for (const auto& error : connection.Errors())
    std::cerr << v8host::Utf16ToUtf8(error.description) << "\n";
  // Errors are printed even when the call returned True; this line keeps a False without any error
  // from ending silently.
  if (!returned && connection.Errors().empty()) std::cerr << "ExecuteQuery returned False\n";
  return returned ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The environment's locale, as a platform process has it: the client
  // library opens a database file by the locale's file-name encoding.
  std::setlocale(LC_ALL, "");
  // Keeps status 1 for a refused parameter or a query that did not return True; an exception
  // caught here gives 2.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "rrd-query: " << e.what() << "\n";
    return 2;
  }
}
