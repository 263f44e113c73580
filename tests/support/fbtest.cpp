/*
 * Finds the test servers through environment variables and does its database work by running
 * isql-fb as a child process. A script is written to a unique file in the scratch directory, Isql
 * adds the login through the child's environment, and Run starts the program, collects its output
 * and enforces a time limit. TestDatabase builds on this: Create makes the file with such a
 * script, and the object that holds the path deletes it. The server descriptions and the scratch
 * directory are worked out on first use and then kept for the life of the process. The rest
 * switches the database layer's configuration and reruns a test in a process of its own.
 */
#include "support/fbtest.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace fbtest {

namespace {

// A variable set to an empty string counts as unset. The pointer leads into the environment
// itself, so callers copy the text rather than keep it.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The variables PREFIX_PORT and the others (PREFIX "RRD_FB" or "RRD_FB4").
std::unique_ptr<ServerInfo> ReadServer(const std::string& prefix) {
  const char* port = Env((prefix + "_PORT").c_str());
  if (port == nullptr) return nullptr;
  auto info = std::make_unique<ServerInfo>();
  const char* host = Env((prefix + "_HOST").c_str());
  info->host = host != nullptr ? host : "127.0.0.1";
  const char* end = port + std::strlen(port);
  auto [ptr, ec] = std::from_chars(port, end, info->port);
  // The whole text must be a number from 1 to 65535. With "3050x" parsing stops at the x, so ptr
  // differs from end and the port becomes 0. The server still counts as named then, and
  // ServerProblem reports the bad port instead of the tests being skipped.
  if (ec != std::errc() || ptr != end || info->port <= 0 || info->port > 65535) info->port = 0;
  if (const char* password = Env((prefix + "_PASSWORD").c_str())) info->password = password;
  if (const char* dir = Env((prefix + "_DIR").c_str())) info->dir = dir;
  if (const char* root = Env((prefix + "_ROOT").c_str())) info->root = root;
  return info;
}

// Run drops these from the inherited environment, so a child sees a login only if the caller
// passes one in extraEnv.
constexpr const char* kCleanedVariables[] = {"FIREBIRD", "FIREBIRD_LOCK", "ISC_USER",
                                             "ISC_PASSWORD"};

bool IsCleaned(const char* entry) {
  for (const char* name : kCleanedVariables) {
    const std::size_t n = std::strlen(name);
    // The '=' test keeps a name from matching a longer one that starts with it: FIREBIRD alone
    // does not match "FIREBIRD_LOCK=x". Equal first n characters also mean entry[n] is at worst
    // the terminating zero.
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

// The password travels in the environment, not on the isql-fb command line. The embedded engine
// gets a user name alone.
std::vector<std::string> LoginEnv(Where where) {
  std::vector<std::string> env{"ISC_USER=SYSDBA"};
  if (where == Where::kServer) {
    const ServerInfo* server = Server();
    if (server == nullptr) throw std::runtime_error("no test server in the environment");
    env.push_back("ISC_PASSWORD=" + server->password);
  }
  return env;
}

// Deletes the script however Isql is left, including by an exception from Run or LoginEnv.
struct FileRemover {
  std::string path;
  ~FileRemover() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::string WriteScript(std::string_view text) {
  std::string path = UniquePath("script", ".sql");
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check after it also catches a write that fails at that late
  // point, such as on a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

// isql-fb with the script as a file (piped text loses its 8-bit characters).
std::string Isql(Where where, const std::string* database, std::string_view script,
                 std::string_view charset) {
  FileRemover file{WriteScript(script)};
  // With -b isql-fb stops at the first error and exits non-zero, which the check below relies on;
  // -m sends its error messages along with the normal output.
  std::vector<std::string> argv{"isql-fb", "-q", "-b", "-m", "-ch", std::string(charset),
                                "-i", file.path};
  // Without a database argument the script has to create or connect to one itself, as the script
  // from Create does.
  if (database != nullptr) argv.push_back(*database);
  ProcessResult result = Run(argv, LoginEnv(where));
  if (result.exitCode != 0)
    throw std::runtime_error("isql-fb failed (exit " + std::to_string(result.exitCode) +
                             "): " + result.output);
  return result.output;
}

// Makes an SQL string literal by doubling each quote: a'b becomes 'a''b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace

// The static is filled on the first call, null included, so later changes to the environment have
// no effect in this process.
const ServerInfo* Server() {
  static const std::unique_ptr<ServerInfo> info = ReadServer("RRD_FB");
  return info.get();
}

const ServerInfo* Firebird4Server() {
  static const std::unique_ptr<ServerInfo> info = ReadServer("RRD_FB4");
  return info.get();
}

// Checks the settings before trying the network, and each call makes a new connection, so a server
// that died during the run is noticed. inet_pton takes numeric addresses only: "localhost" is
// reported as a problem.
std::string ServerProblem() {
  const ServerInfo* server = Server();
  if (server == nullptr) return "no test server in the environment";
  if (server->port == 0) return "RRD_FB_PORT is not a port number";
  if (server->password.empty()) return "RRD_FB_PASSWORD is not set";
  if (server->dir.empty()) return "RRD_FB_DIR is not set";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server->port));
  std::string problem;
  if (::inet_pton(AF_INET, server->host.c_str(), &address.sin_addr) != 1) {
    problem = "RRD_FB_HOST is not an IPv4 address: " + server->host;
  } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    problem = "the test server at " + server->host + ":" + std::to_string(server->port) +
              " does not answer: " + std::strerror(errno);
  }
  ::close(fd);
  return problem;
}

std::ostream& operator<<(std::ostream& out, Where where) {
  return out << (where == Where::kServer ? "Server" : "Embedded");
}

std::string WhereName(const ::testing::TestParamInfo<Where>& info) {
  return info.param == Where::kServer ? "Server" : "Embedded";
}

const std::string& ScratchDir() {
  static const std::string dir = [] {
    if (const ServerInfo* server = Server(); server != nullptr && !server->dir.empty())
      return server->dir;
    const char* tmp = Env("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the pattern holds the real name
    // afterwards.
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/rrd-fbtest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory: " +
                               std::string(std::strerror(errno)));
    // The exit handler is a lambda without captures, so it needs a static to reach the name. That
    // string is constructed before atexit is called, which means it is destroyed after the handler
    // has run. rmdir removes an empty directory only, so files left behind keep it in place.
    static std::string made;
    made = pattern;
    std::atexit([] { ::rmdir(made.c_str()); });
    return pattern;
  }();
  return dir;
}

// Only builds a name and creates nothing. The process id separates test programs running at once
// and the counter separates calls within one, for example "/tmp/x/srv-4711-0.fdb" and then
// "/tmp/x/srv-4711-1.fdb".
std::string UniquePath(std::string_view tag, std::string_view extension) {
  static std::atomic<unsigned> counter{0};
  return ScratchDir() + "/" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + std::string(extension);
}

std::string ServerName(const std::string& path) {
  const ServerInfo* server = Server();
  if (server == nullptr) throw std::runtime_error("no test server in the environment");
  return server->host + "/" + std::to_string(server->port) + ":" + path;
}

std::vector<std::string> ServerParams() {
  const ServerInfo* server = Server();
  if (server == nullptr) throw std::runtime_error("no test server in the environment");
  return {"user_name=SYSDBA", "password=" + server->password};
}

TestDatabase::TestDatabase(Where where, std::string path, std::string name)
    : where_(where), path_(std::move(path)), name_(std::move(name)) {}

TestDatabase::TestDatabase(TestDatabase&& other) noexcept
    : where_(other.where_), path_(std::move(other.path_)), name_(std::move(other.name_)) {
  // A non-empty path means ownership of the file. A moved-from string may keep its text, so
  // without this the source's destructor could delete the file the new object now owns.
  other.path_.clear();
}

TestDatabase::~TestDatabase() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

TestDatabase TestDatabase::Create(Where where, const DatabaseOptions& options) {
  std::string path = UniquePath(where == Where::kServer ? "srv" : "emb");
  std::string name = where == Where::kServer ? ServerName(path) : path;
  TestDatabase db(where, path, name);
  // The dialect must be set before CREATE DATABASE, because the new database takes it from the
  // session. The setup text runs in that same session and has to end its last statement with a
  // terminator, or the COMMIT would be read as part of it.
  std::string script = "SET SQL DIALECT " + std::to_string(options.dialect) + ";\n" +
                       "CREATE DATABASE " + Quoted(name) + " PAGE_SIZE 8192 DEFAULT CHARACTER SET " +
                       options.defaultCharset + ";\n" + options.setupSql + "\nCOMMIT;\n";
  try {
    Isql(where, nullptr, script, options.scriptCharset);
  } catch (...) {
    ::unlink(path.c_str());
    // The file is already gone, so the destructor that runs during the throw has nothing to
    // delete.
    db.path_.clear();
    throw;
  }
  return db;
}

std::vector<std::string> TestDatabase::Params() const {
  if (where_ == Where::kServer) return ServerParams();
  return {"user_name=SYSDBA"};
}

std::string TestDatabase::RunSql(std::string_view script, std::string_view charset) const {
  return Isql(where_, &name_, script, charset);
}

int TestDatabase::OtherAttachments() const { return OtherUsers(*this).attachments; }

std::ostream& operator<<(std::ostream& out, const Leftovers& l) {
  return out << l.attachments << " attachments, " << l.transactions << " transactions";
}

// Both counts come from one statement, so they describe the same moment. The isql-fb connection
// that asks is left out through CURRENT_CONNECTION, and the engine's own attachments through the
// system flag.
Leftovers OtherUsers(const TestDatabase& db) {
  const std::string out = db.RunSql(
      "SET HEADING OFF;\n"
      "SELECT\n"
      " (SELECT COUNT(*) FROM MON$ATTACHMENTS A\n"
      "   WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0),\n"
      " (SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A\n"
      "   ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID\n"
      "   WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND A.MON$SYSTEM_FLAG = 0)\n"
      "FROM RDB$DATABASE;\n");
  Leftovers l;
  // strtol skips leading blanks and line ends and leaves end behind the number, where the second
  // read starts: "  1   2" gives 1 attachment and 2 transactions. If end has not moved there was
  // no number.
  const char* p = out.c_str();
  char* end = nullptr;
  l.attachments = static_cast<int>(std::strtol(p, &end, 10));
  if (end == p) throw std::runtime_error("unexpected isql-fb output: " + out);
  p = end;
  l.transactions = static_cast<int>(std::strtol(p, &end, 10));
  if (end == p) throw std::runtime_error("unexpected isql-fb output: " + out);
  return l;
}

// The old settings are saved before the new ones apply. Nested scopes must end in reverse order
// for the outermost settings to come back.
ScopedConfig::ScopedConfig(const dbaccess::Config& config) : saved_(dbaccess::CurrentConfig()) {
  dbaccess::Configure(config);
}

ScopedConfig::~ScopedConfig() { dbaccess::Configure(saved_); }

bool LegacyClientRun() {
  const char* value = std::getenv("RRD_TEST_CLIENT_INTERFACE");
  return value != nullptr && std::string_view(value) == "legacy";
}

std::string WithRunClientInterface(const std::string& settings) {
  if (!LegacyClientRun()) return settings;
  const std::string line = "ClientInterface = legacy\n";
  // In "A = 1\n[B]\n" the match is at 5, so the line goes in at 6, directly before "[B]". Text
  // that opens with a section is handled first, since the search would find its second section and
  // put the line inside the first one.
  std::size_t section = settings.find("\n[");
  if (settings.rfind("[", 0) == 0) return line + settings;
  if (section == std::string::npos) {
    // A missing final line end is added first, or the new line would run on from the last setting.
    return settings.empty() || settings.back() == '\n' ? settings + line
                                                       : settings + "\n" + line;
  }
  return settings.substr(0, section + 1) + line + settings.substr(section + 1);
}

namespace {
// Before any test: the run's client path for the layer used directly.
const bool runPathConfigured = [] {
  // This runs while the program's static variables are initialised, for its effect on the
  // configuration; the bool just gives the initialiser something to return to.
  if (!LegacyClientRun()) return false;
  dbaccess::Config config = dbaccess::CurrentConfig();
  config.clientInterface = dbaccess::ClientInterface::kLegacy;
  dbaccess::Configure(config);
  return true;
}();
}  // namespace

dbaccess::Config ConfigWithClientLibrary(std::string name) {
  // Starting from the current settings keeps the client interface chosen for the run.
  dbaccess::Config config = dbaccess::CurrentConfig();
  config.clientLibrary = std::move(name);
  return config;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  ProcessResult result;
  if (argv.empty()) return result;

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e)
    if (!IsCleaned(*e)) envStrings.emplace_back(*e);
  for (const std::string& extra : extraEnv) envStrings.push_back(extra);
  // Pointers are taken once envStrings is complete, as a later push_back could move the strings
  // and leave them dangling. Both arrays must end with a null pointer.
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings(argv);
  std::vector<char*> args;
  for (std::string& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies made by dup2
  // as 1 and 2 do not carry the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent's write end is closed next, because read reports the end of output only when no
  // write end is left open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawnp returns its error number instead of setting errno.
    result.output = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // A tool that hangs (isql-fb ignores TERM) must not hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    // The time left is computed anew each round, so a program that keeps printing cannot extend
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Zero from poll means the time ran out; a negative value here is a real error and ends the
      // reading without counting as a timeout.
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  // The child has not been waited for yet, so its pid cannot have been reused. The wait below then
  // collects it and leaves no zombie.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that exits with 3 gives 3; one ended by a signal gives -1, and so does a timeout,
  // even if the program finished just before the kill.
  result.exitCode = WIFEXITED(status) && !timedOut ? WEXITSTATUS(status) : -1;
  if (timedOut) result.output += "\n[killed after 120 s]";
  return result;
}

// The new process runs the same test body, so the test must branch on InNewProcess, or each
// process would start another. Outside a running test the result is the default -1 with no output.
ProcessResult RunCurrentTestInNewProcess() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return {};
  char self[4096];
  // readlink does not terminate the text, so one byte is held back for the zero added below.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {-1, "cannot find this test program"};
  self[n] = '\0';
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  return Run({self, filter}, {"FBTEST_NEW_PROCESS=1"});
}

// Linux lists one entry per thread in this directory; "." and ".." are skipped. The result is 0 if
// it cannot be opened.
int ThreadsOfThisProcess() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

bool InNewProcess() { return Env("FBTEST_NEW_PROCESS") != nullptr; }

}  // namespace fbtest
