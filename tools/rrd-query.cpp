// rrd-query: runs ExecuteQuery of the add-in from the command line, driving
// the library through its three exports exactly as the platform does.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/v8host.h"

namespace {

const char kUsage[] =
    "usage: rrd-query [--library PATH] [--sql-file FILE] [--params-file FILE]\n"
    "                 DATABASE SQL OUTPUT [PARAMS]\n"
    "       (SQL is left out with --sql-file, PARAMS with --params-file)\n"
    "       rrd-query --version\n"
    "Runs one SQL statement through the add-in and writes the result as XML to OUTPUT.\n"
    "Text is read as UTF-8 (a byte-order mark in a file is skipped; other bytes than\n"
    "UTF-8 are refused); PARAMS are name=value lines (user_name=..., lc_ctype=...).\n"
    "Exit status: 0 when ExecuteQuery returned True, 1 when it returned False, 2 otherwise.\n";

// A file's text, without the byte-order mark an editor may put first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw v8host::HostError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  return content;
}

// UTF-8 as the host's text; anything else is refused, not replaced, so that
// what reaches the add-in is what was written. `what` names it with its verb.
std::u16string Wide(const std::string& text, const char* what) {
  std::size_t invalid = std::string::npos;
  std::u16string wide = v8host::Utf8ToUtf16(text, &invalid);
  if (invalid != std::string::npos)
    throw v8host::HostError(std::string(what) + " not valid UTF-8 at byte " +
                            std::to_string(invalid + 1));
  return wide;
}

// The add-in beside this program, as the build lays them out.
std::string DefaultLibrary() {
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

int Run(int argc, char** argv) {
  std::string library = DefaultLibrary();
  std::string sqlFile, paramsFile;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw v8host::HostError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--library") library = value();
    else if (arg == "--sql-file") sqlFile = value();
    else if (arg == "--params-file") paramsFile = value();
    else if (arg == "--version") {
      std::cout << "rrd-query " << RRD_VERSION << "\n";
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      throw v8host::HostError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }

  std::string database, sql, output, params;
  std::size_t k = 0;
  const std::size_t needed = 2 + (sqlFile.empty() ? 1 : 0);
  if (positional.size() < needed || positional.size() > needed + (paramsFile.empty() ? 1 : 0)) {
    std::cerr << kUsage;
    return 2;
  }
  database = positional[k++];
  sql = sqlFile.empty() ? positional[k++] : ReadFile(sqlFile);
  output = positional[k++];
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

  v8host::ILanguageExtenderBase& language = object.Language();
  const long method = language.FindMethod(u"ВыполнитьЗапрос");
  if (method < 0) throw v8host::HostError("the add-in has no method ВыполнитьЗапрос");

  v8host::Params values;
  values.Wide(wideDatabase).Wide(wideSql).Wide(wideOutput);
  if (haveParams) values.Wide(wideParams);

  v8host::tVariant result = v8host::EmptyVariant();
  const bool ok = language.CallAsFunc(method, &result, values.Data(), values.Count());
  const bool returned = ok && result.vt == v8host::VTYPE_BOOL && v8host::BoolByte(result) == 1;
  v8host::ReleaseVariant(memory, result);
  object.InitDone().Done();

  for (const auto& error : connection.Errors())
    std::cerr << v8host::Utf16ToUtf8(error.description) << "\n";
  if (!returned && connection.Errors().empty()) std::cerr << "ExecuteQuery returned False\n";
  return returned ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The environment's locale, as a platform process has it: the client
  // library opens a database file by the locale's file-name encoding.
  std::setlocale(LC_ALL, "");
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "rrd-query: " << e.what() << "\n";
    return 2;
  }
}
