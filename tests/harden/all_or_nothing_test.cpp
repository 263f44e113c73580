// A call that returns False has changed nothing in the database, and a call
// never waits without a bound the caller can give: a row lock held by
// another transaction, a peer that accepts and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "harden/harden_support.h"

namespace {

using namespace harden;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Rows(const fbtest::TestDatabase& db) { return Scalar(db, "SELECT COUNT(*) FROM P"); }

class AllOrNothing : public ::testing::TestWithParam<fbtest::Where> {
 protected:
  void SetUp() override {
    if (GetParam() == fbtest::Where::kServer) FBTEST_REQUIRE_SERVER();
  }
};

// An insert, then each failure that can follow it in the same call: False,
// the row is not there, and the call made again without the cause inserts
// exactly one row.
TEST_P(AllOrNothing, AFailureAfterAnInsertLeavesNoRow) {
  fbtest::DatabaseOptions options;
  options.setupSql =
      "CREATE TABLE P (ID INTEGER);\n"
      "CREATE TABLE FLAG (X INTEGER);\n"
      "CREATE EXCEPTION NO_COMMIT 'commit refused';\n"
      "SET TERM ^ ;\n"
      // Inserts, gives two rows, and fails on the third.
      "CREATE PROCEDURE INSERT_THEN_FAIL (D INTEGER) RETURNS (N INTEGER) AS BEGIN\n"
      "  INSERT INTO P VALUES (1);\n"
      "  N = 1; SUSPEND; N = 2; SUSPEND; N = 6 / D; SUSPEND;\n"
      "END^\n"
      "CREATE TRIGGER REFUSE ON TRANSACTION COMMIT AS BEGIN\n"
      "  IF (EXISTS (SELECT 1 FROM FLAG)) THEN EXCEPTION NO_COMMIT;\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n";
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(GetParam(), options);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  Session session(addIn.Get());
  TempDir dir("allornothing");
  const std::string out = dir.File("out.xml");
  const std::string params = JoinLines(db.Params());

  struct Case {
    const char* what;
    std::string failing, fixed;  // statements
    std::string failingOut;      // output of the failing call
    std::string message;         // part of the one message
    std::string before;          // run before the retry, to remove the cause
  } cases[] = {
      {"a fetch fails on the third row of a selectable procedure",
       "SELECT N FROM INSERT_THEN_FAIL(0)", "SELECT N FROM INSERT_THEN_FAIL(3)", out,
       "divide by zero", ""},
      {"the output directory does not exist", "INSERT INTO P VALUES (1)",
       "INSERT INTO P VALUES (1)", dir.File("missing/out.xml"), "Cannot create file \"", ""},
      {"the output is a directory", "INSERT INTO P VALUES (1)", "INSERT INTO P VALUES (1)",
       dir.Path().string(), "Is a directory", ""},
      {"the commit is refused", "EXECUTE BLOCK AS BEGIN INSERT INTO P VALUES (1); "
       "INSERT INTO FLAG VALUES (1); END", "INSERT INTO P VALUES (1)", out, "commit refused", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Rows(db), "0");
    EXPECT_FALSE(session.Execute(db.Name(), c.failing, c.failingOut, params));
    EXPECT_THAT(session.Messages(), ElementsAre(HasSubstr(c.message)));
    EXPECT_FALSE(fs::exists(dir.File("missing")));
    EXPECT_EQ(Rows(db), "0") << "a failed call left its row";
    ASSERT_TRUE(session.Execute(db.Name(), c.fixed, out, params))
        << ::testing::PrintToString(session.Messages());
    EXPECT_EQ(Rows(db), "1") << "the retry inserts one row";
    db.RunSql("DELETE FROM P; DELETE FROM FLAG; COMMIT;\n");
  }
  EXPECT_EQ(session.memory.Report(), "");
}

// A write error comes before the commit: the file-size limit of a process
// of its own (the full file system takes the same path in the saving
// tests). Only the last step, writing a target in place or the rename,
// follows the commit; its failure says the changes stay.
TEST_P(AllOrNothing, AWriteErrorAfterAnInsertLeavesNoRow) {
  fbtest::DatabaseOptions options;
  options.setupSql =
      "CREATE TABLE P (ID INTEGER);\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE INSERT_THEN_ROWS RETURNS (N INTEGER, T VARCHAR(40)) AS BEGIN\n"
      "  INSERT INTO P VALUES (1);\n"
      "  N = 0; T = RPAD('', 40, 'x');\n"
      "  WHILE (N < 100000) DO BEGIN N = N + 1; SUSPEND; END\n"
      "END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n";
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(GetParam(), options);
  TempDir dir("writeerror");
  const std::string out = dir.File("out.xml");
  const std::string sql = "SELECT N, T FROM INSERT_THEN_ROWS";
  auto tool = [&](const std::string& target, const std::string& limit) {
    return fbtest::Run({"/bin/sh", "-c", "ulimit -f " + limit + " && exec \"$0\" \"$@\"",
                        RRD_BINARY_DIR "/rrd-query", db.Name(), sql, target,
                        JoinLines(db.Params())});
  };
  const fbtest::ProcessResult limited = tool(out, "4000");
  EXPECT_EQ(limited.exitCode, 1) << limited.output;
  EXPECT_THAT(limited.output, HasSubstr("Stream write error. File too large"));
  EXPECT_EQ(Rows(db), "0") << "a failed write left its row";
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  const fbtest::ProcessResult retry = tool(out, "unlimited");
  EXPECT_EQ(retry.exitCode, 0) << retry.output;
  EXPECT_EQ(Rows(db), "1") << "the retry inserts one row";
  db.RunSql("DELETE FROM P; COMMIT;\n");

  // A device written in place after the commit: the one failure that keeps
  // the changes, and it says so.
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  Session session(addIn.Get());
  EXPECT_FALSE(session.Execute(db.Name(), sql, "/dev/full", JoinLines(db.Params())));
  EXPECT_THAT(session.Messages(),
              ElementsAre("The changes were committed, but the file \"/dev/full\" could not be "
                          "replaced. No space left on device"));
  EXPECT_EQ(Rows(db), "1");
  db.RunSql("DELETE FROM P; COMMIT;\n");

  // A file that may not be replaced (the immutable flag): refused by the
  // open before the commit, the old file stays and no temporary is left.
  WriteText(out, "old");
  if (SetImmutable(out, true)) {
    const bool ok = session.Execute(db.Name(), sql, out, JoinLines(db.Params()));
    const std::vector<std::string> messages = session.Messages();
    SetImmutable(out, false);
    EXPECT_FALSE(ok);
    EXPECT_THAT(messages,
                ElementsAre("Cannot create file \"" + out + "\". Operation not permitted"));
    EXPECT_EQ(ReadText(out), std::optional<std::string>("old"));
    EXPECT_EQ(fs::directory_iterator(dir.Path())->path().filename(), "out.xml");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(Rows(db), "0");
  } else {
    std::cout << "[   NOTE   ] the immutable flag cannot be set here: no failed rename\n";
  }

  // A file under /proc says why, before the commit when the open is refused
  // (an ordinary user), after it when the write is (root).
  EXPECT_FALSE(session.Execute(db.Name(), sql, "/proc/version", JoinLines(db.Params())));
  const std::vector<std::string> messages = session.Messages();
  ASSERT_EQ(messages.size(), 1u);
  if (messages[0].rfind("Cannot create file", 0) == 0) {
    EXPECT_THAT(messages[0], ::testing::MatchesRegex("Cannot create file \"/proc/version\"\\. .+"));
    EXPECT_EQ(Rows(db), "0");
  } else {
    EXPECT_THAT(messages[0], ::testing::MatchesRegex("The changes were committed, but the file "
                                                     "\"/proc/version\" could not be replaced\\. .+"));
    EXPECT_EQ(Rows(db), "1");
  }
  EXPECT_EQ(session.memory.Report(), "");
}

INSTANTIATE_TEST_SUITE_P(Both, AllOrNothing,
                         ::testing::Values(fbtest::Where::kServer, fbtest::Where::kEmbedded),
                         fbtest::WhereName);

class BoundedWaits : public ::testing::Test {
 protected:
  void SetUp() override { FBTEST_REQUIRE_SERVER(); }
};

constexpr const char* kConflict =
    "deadlock\r\nupdate conflicts with concurrent update\r\nconcurrent transaction number is ";

TEST_F(BoundedWaits, ARowLockFailsAfterLockTimeoutAndWaitsWithoutIt) {
  fbtest::DatabaseOptions options;
  options.setupSql = "CREATE TABLE P (ID INTEGER, X INTEGER); INSERT INTO P VALUES (1, 0); COMMIT;\n";
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(fbtest::Where::kServer, options);
  TempDir dir("lock");
  const std::string update = "UPDATE P SET X = X + 1 WHERE ID = 1";
  RowLock lock(db, update);
  {
    AddInCopy addIn(RRD_ADDIN_PATH, "LockTimeout = 2\n" + SettingsWithClient("libfbclient.so.2"));
    Session session(addIn.Get());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(session.Execute(db.Name(), update, dir.File("a.xml"), JoinLines(db.Params())));
    const double took = SecondsSince(start);
    // The server's lock manager counts the time in its own steps.
    EXPECT_GE(took, 0.5);
    EXPECT_LE(took, 4.5);
    EXPECT_THAT(session.Messages(), ElementsAre(StartsWith(kConflict)));
  }
  {
    AddInCopy addIn(RRD_ADDIN_PATH, "LockTimeout = 0\n" + SettingsWithClient("libfbclient.so.2"));
    Session session(addIn.Get());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(session.Execute(db.Name(), update, dir.File("b.xml"), JoinLines(db.Params())));
    EXPECT_LE(SecondsSince(start), 0.5);
    EXPECT_THAT(session.Messages(), ElementsAre(StartsWith(kConflict)));
  }
  // The default waits as long as the lock is held: it goes on once the
  // holder lets go after a bound of the test's own.
  {
    AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
    Session session(addIn.Get());
    const Clock::time_point start = Clock::now();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      lock.Release();
    });
    const bool ok = session.Execute(db.Name(), update, dir.File("c.xml"), JoinLines(db.Params()));
    releaser.join();
    EXPECT_TRUE(ok) << ::testing::PrintToString(session.Messages());
    EXPECT_GE(SecondsSince(start), 2.5) << "the default does not wait";
  }
  EXPECT_EQ(Scalar(db, "SELECT X FROM P"), "1") << "only the last call changed the row";
}

// A listener on loopback that accepts connections and never says a word.
class SilentPeer {
 public:
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(BoundedConnect, ASilentPeerIsLeftAfterConnectTimeout) {
  SilentPeer peer;
  const std::string name = "127.0.0.1/" + std::to_string(peer.port()) + ":/nowhere.fdb";
  TempDir dir("silent");
  struct Case {
    const char* what;
    std::string settings, lines;
  } cases[] = {
      {"the line", "", "user_name=SYSDBA\r\nconnect_timeout=2"},
      {"the line with its prefix", "", "user_name=SYSDBA\r\nISC_DPB_CONNECT_TIMEOUT=2"},
      {"the setting", "ConnectTimeout = 2\n", "user_name=SYSDBA"},
      {"the line before the setting", "ConnectTimeout = 30\n", "connect_timeout=2\r\nuser_name=SYSDBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddInCopy addIn(RRD_ADDIN_PATH, c.settings + SettingsWithClient("libfbclient.so.2"));
    Session session(addIn.Get());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(session.Execute(name, "SELECT 1 FROM RDB$DATABASE", dir.File("out.xml"), c.lines));
    const double took = SecondsSince(start);
    EXPECT_GE(took, 1.5);
    EXPECT_LE(took, 3.5);
    EXPECT_THAT(session.Messages(), ElementsAre("connection rejected by remote interface"));
    EXPECT_FALSE(fs::exists(dir.File("out.xml")));
  }
}

}  // namespace

namespace {

using namespace harden;

// The two timeouts take whole seconds up to what the server's buffers carry,
// or nothing; anything else fails every call naming the line.
TEST(TimeoutSettings, WholeSecondsOrEmpty) {
  struct Case {
    const char* line;
    const char* error;  // null: the settings are taken
  } cases[] = {
      {"LockTimeout = 0", nullptr},
      {"LockTimeout = 32767", nullptr},
      {"ConnectTimeout =", nullptr},
      {"ConnectTimeout = 32767", nullptr},
      {"LockTimeout = 32768", "LockTimeout must be a number of seconds from 0 to 32767, or empty"},
      // 0 would refuse every attach to a server at once.
      {"ConnectTimeout = 0", "ConnectTimeout must be a number of seconds from 1 to 32767, or empty"},
      {"ConnectTimeout = -1", "ConnectTimeout must be a number of seconds from 1 to 32767, or empty"},
      {"ConnectTimeout = 2s", "ConnectTimeout must be a number of seconds from 1 to 32767, or empty"},
  };
  TempDir dir("timeouts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AddInCopy addIn(RRD_ADDIN_PATH, std::string(c.line) + "\n");
    Session session(addIn.Get());
    EXPECT_FALSE(session.Execute("", "SELECT 1 FROM RDB$DATABASE", dir.File("out.xml"), ""));
    const std::string settingsFile = fs::path(addIn.Path()).parent_path() / "libRediReraDivu.conf";
    EXPECT_THAT(session.Messages(),
                ::testing::ElementsAre(c.error ? "Settings file \"" + settingsFile + "\", line 1: " + c.error
                                               : std::string("Database name is missing")));
  }
}

}  // namespace
