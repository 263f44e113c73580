// Test support for everything that talks to a real Firebird: the private
// server that scripts/fbserver starts, and the embedded engine.
//
// The server is described by the environment the test command sets:
// RRD_FB_HOST, RRD_FB_PORT, RRD_FB_PASSWORD, RRD_FB_DIR. Without RRD_FB_PORT
// server tests are skipped; with it, a server that does not answer fails them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbaccess/config.h"

namespace fbtest {

struct ServerInfo {
  std::string host;
  int port = 0;
  std::string password;
  std::string dir;  // where tests may create database files
  std::string root; // Firebird 4: the server's directory, its engine root in the chroot
};

// Null when the environment names no server.
const ServerInfo* Server();
// The Firebird 4 server in its chroot (scripts/fbserver start4), described by
// RRD_FB4_HOST, RRD_FB4_PORT, RRD_FB4_PASSWORD, RRD_FB4_DIR, RRD_FB4_ROOT;
// null without RRD_FB4_PORT.
const ServerInfo* Firebird4Server();

// Empty when the server answers; otherwise why not (never the password).
std::string ServerProblem();

// In SetUp or a test body: skips without a server, fails when it is gone.
#define FBTEST_REQUIRE_SERVER()                                                \
  do {                                                                         \
    if (::fbtest::Server() == nullptr)                                         \
      GTEST_SKIP() << "RRD_FB_PORT is not set: no test server for this run";   \
    const std::string fbtest_problem_ = ::fbtest::ServerProblem();             \
    ASSERT_TRUE(fbtest_problem_.empty()) << fbtest_problem_;                   \
  } while (0)

// How a database is reached: through the test server over TCP, or by its
// plain path through the embedded engine.
enum class Where { kServer, kEmbedded };
std::ostream& operator<<(std::ostream& out, Where where);
// For parameterised test names: "Server", "Embedded".
std::string WhereName(const ::testing::TestParamInfo<Where>& info);

// A directory for database files: RRD_FB_DIR, or a temporary one of this process.
const std::string& ScratchDir();
// A file name in ScratchDir that no other test uses.
std::string UniquePath(std::string_view tag, std::string_view extension = ".fdb");

// DatabaseOptions().Dialect(1).Setup("CREATE TABLE ...")
struct DatabaseOptions {
  int dialect = 3;
  std::string defaultCharset = "WIN1251";
  // Run on the new database through isql-fb, which connects with
  // scriptCharset: write 8-bit text in that character set.
  std::string setupSql;
  std::string scriptCharset = "WIN1251";

  DatabaseOptions& Dialect(int value) { dialect = value; return *this; }
  DatabaseOptions& DefaultCharset(std::string value) { defaultCharset = std::move(value); return *this; }
  DatabaseOptions& Setup(std::string sql) { setupSql = std::move(sql); return *this; }
  DatabaseOptions& ScriptCharset(std::string value) { scriptCharset = std::move(value); return *this; }
};

// A fresh database file, removed again when the object goes.
class TestDatabase {
 public:
  // Throws std::runtime_error with isql-fb's output when creation fails.
  static TestDatabase Create(Where where, const DatabaseOptions& options = {});
  ~TestDatabase();
  TestDatabase(TestDatabase&& other) noexcept;
  TestDatabase& operator=(TestDatabase&&) = delete;
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Where where() const { return where_; }
  // The file.
  const std::string& Path() const { return path_; }
  // What to attach: "127.0.0.1/PORT:/path" for the server, the path itself
  // for the embedded engine.
  const std::string& Name() const { return name_; }
  // Connection parameter lines that log in as SYSDBA.
  std::vector<std::string> Params() const;

  // Runs a script through isql-fb; returns its output, throws on failure.
  std::string RunSql(std::string_view script, std::string_view charset = "WIN1251") const;

  // User attachments to this database other than the counting one.
  // Throws when the database cannot be reached (for the embedded engine
  // also when another process still holds the file).
  int OtherAttachments() const;

 private:
  TestDatabase(Where where, std::string path, std::string name);
  Where where_;
  std::string path_;
  std::string name_;
};

// What other user attachments hold on a database: their number and the
// number of their transactions, in one look.
struct Leftovers {
  int attachments = 0;
  int transactions = 0;
  bool operator==(const Leftovers& o) const {
    return attachments == o.attachments && transactions == o.transactions;
  }
};
std::ostream& operator<<(std::ostream& out, const Leftovers& l);
// Throws as OtherAttachments does.
Leftovers OtherUsers(const TestDatabase& db);

// Database name for a path through the test server.
std::string ServerName(const std::string& path);
// SYSDBA login lines for the test server.
std::vector<std::string> ServerParams();

// Replaces the layer's process-wide settings for the scope.
class ScopedConfig {
 public:
  explicit ScopedConfig(const dbaccess::Config& config);
  ~ScopedConfig();
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;

 private:
  dbaccess::Config saved_;
};

// Only the client library name changed.
dbaccess::Config ConfigWithClientLibrary(std::string name);

// The suites run twice (tests/CMakeLists.txt): on the client library's object
// interfaces, and with RRD_TEST_CLIENT_INTERFACE=legacy on its legacy calls.
// The database layer of a test program is configured for the run's path
// before any test; settings a test writes carry it too.
bool LegacyClientRun();
// `settings` (a settings file's text) with the run's ClientInterface line,
// placed before any section.
std::string WithRunClientInterface(const std::string& settings);

struct ProcessResult {
  int exitCode = -1;  // -1: did not run, ended by a signal, or hung and killed
  std::string output; // standard output and error together
};

// Runs a program found on PATH with the environment cleaned of Firebird's
// own variables, plus `extraEnv` ("NAME=value").
ProcessResult Run(const std::vector<std::string>& argv,
                  const std::vector<std::string>& extraEnv = {});

// The threads this process has now.
int ThreadsOfThisProcess();

// For state that lives once per process (the loaded client library): runs
// the current test alone in a new process of this test program.
ProcessResult RunCurrentTestInNewProcess();
// True inside such a process.
bool InNewProcess();

}  // namespace fbtest
