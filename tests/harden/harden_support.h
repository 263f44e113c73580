// Helpers of the hardening tests beside the shared ones: files nobody may
// write, what isql-fb sees, a suite's shared database and add-in copy, and
// connections of the test's own that hold locks.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "dbaccess/session.h"
#include "support/addin.h"
#include "support/fbtest.h"

namespace harden {

using namespace rrdtest;
using fbtest::Leftovers;

// Whether this build runs under AddressSanitizer (its shadow memory, its
// quarantine of freed memory).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Sets or clears an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL); false where
// the file system or our privileges do not allow it.
inline bool SetFileFlag(const std::string& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Runs what it is given, where set, as the scope ends: what a test set up
// outside its directory (a mount, a flag) goes however the test ends.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() {
    if (undo_) undo_();
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

// The current test run again in a process of its own, its outcome this
// test's: what it mounts goes with that process however the test ends.
inline void RunInOwnProcess() {
  const fbtest::ProcessResult run = fbtest::RunCurrentTestInNewProcess();
  const std::string shown = run.output.substr(0, 4000);
  if (run.exitCode == 0 && run.output.find("[  SKIPPED ] 1 test") != std::string::npos)
    GTEST_SKIP() << shown;
  EXPECT_EQ(run.exitCode, 0) << shown;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << shown;
}

// This process in a mount namespace of its own, mounts private to it.
inline bool OwnMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// For a test that mounts: true where it goes on, in a process of its own
// with a mount namespace of its own; false when it ran in such a process
// (its outcome this test's) or is skipped, saying `missed`.
inline bool InOwnMountNamespace(const std::string& missed) {
  if (!fbtest::InNewProcess()) {
    RunInOwnProcess();
    return false;
  }
  if (OwnMountNamespace()) return true;
  const std::string why = std::strerror(errno);
  [&] { GTEST_SKIP() << "no mount namespace of its own here (" << why << "): " << missed; }();
  return false;
}

// The fault-injecting client's name of a call on the run's client path: the
// legacy entry point, or the object method that does its work.
inline std::string RunEntry(const std::string& legacy) {
  if (fbtest::LegacyClientRun()) return legacy;
  static const std::pair<const char*, const char*> kObjects[] = {
      {"isc_attach_database", "IProvider::attachDatabase"},
      {"isc_database_info", "IAttachment::getInfo"},
      {"isc_start_multiple", "IAttachment::startTransaction"},
      {"isc_dsql_prepare", "IAttachment::prepare"},
      {"isc_dsql_sql_info", "IStatement::getType"},
      {"isc_dsql_describe_bind", "IStatement::getInputMetadata"},
      {"isc_dsql_describe", "IStatement::getOutputMetadata"},
      {"isc_dsql_execute", "IStatement::execute"},
      {"isc_dsql_execute2", "IStatement::execute"},
      {"isc_dsql_set_cursor_name", "IStatement::setCursorName"},
      {"isc_dsql_fetch", "IResultSet::fetchNext"},
      {"isc_open_blob2", "IAttachment::openBlob"},
      {"isc_blob_info", "IBlob::getInfo"},
      {"isc_get_segment", "IBlob::getSegment"},
      {"isc_close_blob", "IBlob::close"},
      {"isc_dsql_free_statement", "IStatement::free"},
      {"isc_commit_transaction", "ITransaction::commit"},
      {"isc_rollback_transaction", "ITransaction::rollback"},
      {"isc_detach_database", "IAttachment::detach"},
  };
  for (const auto& [from, to] : kObjects)
    if (legacy == from) return to;
  throw std::invalid_argument("no object method does the work of " + legacy);
}

inline bool SetImmutable(const std::string& path, bool on) {
  return SetFileFlag(path, FS_IMMUTABLE_FL, on);
}

// One value of a select, as isql-fb sees it from outside.
inline std::string Scalar(const fbtest::TestDatabase& db, const std::string& select) {
  std::string out = db.RunSql("SET HEADING OFF;\n" + select + ";\n");
  out.erase(0, out.find_first_not_of(" \r\n\t"));
  out.erase(out.find_last_not_of(" \r\n\t") + 1);
  return out;
}

// A database on the test server and a copy of the add-in, shared by the
// tests of one suite: made by its first test, dropped after its last.
template <typename Suite>
class ServerSuite : public ::testing::Test {
 protected:
  // After FBTEST_REQUIRE_SERVER in SetUp.
  static void Prepare(const std::string& setup = "",
                      const std::string& clientLibrary = "libfbclient.so.2") {
    if (!db)
      db.emplace(fbtest::TestDatabase::Create(fbtest::Where::kServer,
                                              fbtest::DatabaseOptions().Setup(setup)));
    if (!addIn) addIn.emplace(RRD_ADDIN_PATH, SettingsWithClient(clientLibrary));
  }
  static void TearDownTestSuite() {
    addIn.reset();
    db.reset();
  }

  static inline std::optional<fbtest::TestDatabase> db;
  static inline std::optional<AddInCopy> addIn;
};

// The fault walks' database: T with three rows (a text blob of 40,000
// bytes, a NULL one, a short one) and a procedure P returning one row.
inline constexpr const char* kFaultWalkSetup =
    "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20), MEMO BLOB SUB_TYPE 1);\n"
    "SET TERM ^;\n"
    "CREATE PROCEDURE P RETURNS (R INTEGER) AS BEGIN R = 7; END^\n"
    "EXECUTE BLOCK AS\n"
    "  DECLARE B BLOB SUB_TYPE 1 = '';\n"
    "  DECLARE I INTEGER = 0;\n"
    "BEGIN\n"
    "  WHILE (I < 1000) DO BEGIN\n"
    "    B = B || 'abcdefghijklmnopqrstuvwxyz0123456789ABCD';\n"
    "    I = I + 1;\n"
    "  END\n"
    "  INSERT INTO T VALUES (1, 'one', :B);\n"
    "END^\n"
    "SET TERM ;^\n"
    "INSERT INTO T VALUES (2, 'two', NULL);\n"
    "INSERT INTO T VALUES (3, 'three', 'short');\n"
    "COMMIT;\n";

// A connection of the test's own through the database layer, attached.
class OwnConnection {
 public:
  explicit OwnConnection(const fbtest::TestDatabase& db) : session_(db) { session_.database.Open(); }
  // Runs a statement in the transaction, which stays open.
  dbaccess::TIBQuery& Run(const std::string& sql) { return session_.Open(sql); }
  void Rollback() {
    session_.query.Close();
    session_.transaction.Rollback();
  }

 private:
  dbtest::Session session_;
};

// A connection of the test's own that holds a row lock until it is let go.
class RowLock {
 public:
  RowLock(const fbtest::TestDatabase& db, const std::string& update) : connection_(db) {
    connection_.Run(update);
  }
  void Release() { connection_.Rollback(); }

 private:
  OwnConnection connection_;
};

}  // namespace harden
