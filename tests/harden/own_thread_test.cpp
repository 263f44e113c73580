// A call's database work runs on a thread of its own: a statement the
// embedded engine parses deep on the stack does not kill a host thread with
// a small stack, a storm of signals does not leave a call spinning, no
// thread is left behind, and CallTimeout bounds a call whatever holds it: a
// long statement, a row lock, a server that stopped answering.
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harden/harden_support.h"

namespace {

using namespace harden;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` on a host thread made with a stack of `stackSize` bytes.
void OnHostThread(std::size_t stackSize, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
  pthread_t thread;
  auto main = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, main, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

// A call that does not come back would hang the test: it is bounded here,
// and past the bound the process ends with the failure said.
template <typename F>
auto Within(int seconds, const char* what, F&& call) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < seconds * 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      std::fprintf(stderr, "FAIL: %s did not return within %d s\n", what, seconds);
      std::fflush(stderr);
      ::_exit(3);
    }
  });
  auto result = call();
  done = true;
  watchdog.join();
  return result;
}

const fbtest::DatabaseOptions kRows =
    fbtest::DatabaseOptions{}.Setup(
        "CREATE TABLE T (ID INTEGER, V INTEGER);\n"
        "INSERT INTO T VALUES (1, 0); INSERT INTO T VALUES (2, 0); INSERT INTO T VALUES (3, 0);\n"
        "CREATE TABLE LOG (X INTEGER);\n"
        "COMMIT;\n");

std::string ManyOrTerms(int terms) {
  std::string sql = "SELECT ID FROM T WHERE ID = 0";
  for (int i = 1; i < terms; ++i) sql += " OR ID = " + std::to_string(i);
  return sql;
}

TEST(OwnThread, AStatementOfFiftyThousandOrTermsLeavesASmallStackHostAlive) {
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(fbtest::Where::kEmbedded, kRows);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  TempDir dir("ors");
  const std::string out = dir.File("out.xml");
  const std::string sql = ManyOrTerms(50000);
  ASSERT_GT(sql.size(), 600000u);
  bool ok = false;
  std::vector<std::string> messages;
  // The default stack of a Windows thread; the engine needs far more.
  OnHostThread(std::size_t{1} << 20, [&] {
    Session session(addIn.Get());
    ok = session.Execute(db.Name(), sql + " ORDER BY ID", out, JoinLines(db.Params()));
    messages = session.Messages();
  });
  // Here, the host lived. True, or one message of the engine's own.
  if (ok) {
    EXPECT_THAT(messages, ElementsAre());
    const std::optional<std::string> xml = ReadText(out);
    ASSERT_TRUE(xml.has_value());
    EXPECT_NE(xml->find("<ROW  ID=\"1\" />\r\n\t\t<ROW  ID=\"2\" />\r\n\t\t<ROW  ID=\"3\" />"),
              std::string::npos)
        << *xml;
  } else {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].empty());
  }
}

std::atomic<long> alarms{0};
extern "C" void CountAlarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

TEST(OwnThread, EmbeddedCallsUnderASignalEveryMillisecondAllReturnTheSameDocument) {
  // Alone in a process of its own: the timer and the engine stay there.
  if (!fbtest::InNewProcess()) {
    const fbtest::ProcessResult child = fbtest::RunCurrentTestInNewProcess();
    EXPECT_EQ(child.exitCode, 0) << child.output;
    return;
  }
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(fbtest::Where::kEmbedded, kRows);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  TempDir dir("storm");
  const std::string out = dir.File("out.xml");
  const std::string params = JoinLines(db.Params());
  const std::string sql = "SELECT ID, V FROM T ORDER BY ID";
  Session session(addIn.Get());
  ASSERT_TRUE(session.Execute(db.Name(), sql, out, params));
  const std::optional<std::string> quiet = ReadText(out);
  ASSERT_TRUE(quiet.has_value());

  // A host's interval timer: no SA_RESTART, so every wait it hits is cut.
  struct sigaction action {};
  action.sa_handler = CountAlarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &action, nullptr), 0);
  const itimerval every{{0, 1000}, {0, 1000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  constexpr int kCalls = 40;
  int same = 0;
  for (int i = 0; i < kCalls; ++i) {
    ::unlink(out.c_str());
    // A call spinning in the client would never come back.
    const bool ok = Within(60, "an embedded call under the signal storm",
                           [&] { return session.Execute(db.Name(), sql, out, params); });
    EXPECT_TRUE(ok) << "call " << i << ": " << ::testing::PrintToString(session.Messages());
    if (ReadText(out) == quiet) ++same;
  }
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_EQ(same, kCalls);
  EXPECT_GT(alarms.load(), kCalls) << "the storm did not reach the process";
}

// The add-in with a deadline.
std::string SettingsWithDeadline(int seconds) {
  return "CallTimeout = " + std::to_string(seconds) + "\n" + SettingsWithClient("libfbclient.so.2");
}

constexpr const char* kCancelled = "The call was cancelled after 3 seconds";

// Statements still running on the database, ours aside. Asked from this
// process: the embedded engine holds the file while the row lock is held.
std::string RunningStatements(const fbtest::TestDatabase& db) {
  OwnConnection connection(db);
  const std::string count =
      connection
          .Run("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
               "MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
          .Fields(0)
          .AsString();
  connection.Rollback();
  return count;
}

class Deadline : public ::testing::TestWithParam<fbtest::Where> {
 protected:
  void SetUp() override {
    if (GetParam() == fbtest::Where::kServer) FBTEST_REQUIRE_SERVER();
  }
};

// A count over a cross join that runs for minutes in one client call, and a
// row lock held by another transaction behind an insert of the same call:
// False with the message soon after the deadline, nothing changed, no file,
// nothing left running; the next call works.
TEST_P(Deadline, ALongStatementAndARowLockAreCancelledAtTheDeadline) {
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(GetParam(), kRows);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithDeadline(3));
  TempDir dir("deadline");
  const std::string params = JoinLines(db.Params());
  Session session(addIn.Get());
  std::optional<RowLock> lock(std::in_place, db, "UPDATE T SET V = V + 1 WHERE ID = 1");
  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"a long statement",
       "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D"},
      {"an insert, then a row lock",
       "EXECUTE BLOCK AS BEGIN INSERT INTO LOG VALUES (1); "
       "UPDATE T SET V = V + 1 WHERE ID = 1; END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point start = Clock::now();
    const bool ok = Within(60, c.what, [&] {
      return session.Execute(db.Name(), c.sql, dir.File("out.xml"), params);
    });
    const double took = SecondsSince(start);
    EXPECT_FALSE(ok);
    EXPECT_GE(took, 2.9);
    EXPECT_LE(took, 9.0) << "not within a few seconds of the deadline";
    EXPECT_THAT(session.Messages(), ElementsAre(StartsWith(kCancelled)));
    std::printf("%s: %.1f s: %s\n", c.what, took,
                session.Messages().empty() ? "" : session.Messages()[0].c_str());
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "a file was left";
    EXPECT_EQ(RunningStatements(db), "0");
  }
  lock->Release();
  lock.reset();
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM LOG"), "0") << "the cancelled insert was committed";
  EXPECT_TRUE(session.Execute(db.Name(), cases[1].sql, dir.File("out.xml"), params))
      << ::testing::PrintToString(session.Messages());
  EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM LOG"), "1");
  EXPECT_EQ(OtherUsers(db), Leftovers{}) << "the cancelled calls left something on the database";
}

// Successful, failing and cancelled calls: afterwards the process has the
// threads it had before.
TEST_P(Deadline, NoThreadIsLeftByManyCalls) {
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(GetParam(), kRows);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithDeadline(3));
  TempDir dir("threads");
  const std::string out = dir.File("out.xml");
  const std::string params = JoinLines(db.Params());
  Session session(addIn.Get());
  auto calls = [&](int n) {
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(session.Execute(db.Name(), "SELECT ID, V FROM T", out, params));
      EXPECT_FALSE(session.Execute(db.Name(), "SELEKT 1", out, params));
      EXPECT_FALSE(session.Execute(db.Name() + ".missing", "SELECT 1 FROM RDB$DATABASE", out,
                                   params));
    }
    EXPECT_FALSE(Within(60, "a cancelled call", [&] {
      return session.Execute(db.Name(), "SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, "
                             "RDB$FIELDS C, RDB$FIELDS D", out, params);
    }));
  };
  // The client library and the engine start threads of their own on first use.
  calls(1);
  const int before = fbtest::ThreadsOfThisProcess();
  calls(20);
  // The engine ends its threads for a database a moment after its last detach.
  int after = fbtest::ThreadsOfThisProcess();
  for (int i = 0; i < 100 && after != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = fbtest::ThreadsOfThisProcess();
  }
  EXPECT_EQ(after, before);
}

// A Firebird server of this test's own (scripts/fbserver), so that it can be
// stopped with SIGSTOP; it is let go on again and ended on every path.
class PrivateServer {
 public:
  PrivateServer() : dir_("server") {
    const std::string path = dir_.File("fb");
    start_ = fbtest::Run({std::string(RRD_SOURCE_DIR) + "/scripts/fbserver", "start", path});
    if (start_.exitCode != 0) return;
    for (const std::string& line : Lines(ReadText(path + "/env").value_or(""))) {
      if (line.rfind("RRD_FB_PORT=", 0) == 0) port_ = line.substr(12);
      if (line.rfind("RRD_FB_PASSWORD=", 0) == 0) password_ = line.substr(16);
    }
    pid_ = std::atoi(ReadText(path + "/pid").value_or("0").c_str());
  }
  ~PrivateServer() {
    Continue();
    fbtest::Run({std::string(RRD_SOURCE_DIR) + "/scripts/fbserver", "stop", dir_.File("fb")});
  }
  // Empty when it runs; otherwise why not.
  std::string Problem() const {
    if (start_.exitCode != 0) return "scripts/fbserver start failed: " + start_.output;
    if (pid_ <= 0 || port_.empty() || password_.empty()) return "no pid, port or password";
    return {};
  }
  void Stop() { ::kill(pid_, SIGSTOP); }
  void Continue() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  // A new database on this server, with the test's rows.
  std::string CreateDatabase() const {
    const std::string name = "127.0.0.1/" + port_ + ":" + dir_.File("fb/data/frozen.fdb");
    const std::string script = dir_.File("create.sql");
    WriteText(script, "CREATE DATABASE '" + name + "' DEFAULT CHARACTER SET WIN1251;\n" +
                          kRows.setupSql);
    const fbtest::ProcessResult r = fbtest::Run({"isql-fb", "-q", "-b", "-i", script},
                                                {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + password_});
    if (r.exitCode != 0) throw std::runtime_error("isql-fb: " + r.output);
    return name;
  }
  std::string Params() const {
    return JoinLines({"user_name=SYSDBA", "password=" + password_, "lc_ctype=WIN1251"});
  }

 private:
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  TempDir dir_;
  fbtest::ProcessResult start_;
  std::string port_, password_;
  int pid_ = 0;
};

// The server stops answering in the middle of the fetch: False soon after
// the deadline (the connection is cut, a raise alone never reaches it), the
// process lives, no file; once the server goes on, the next call works.
TEST(FrozenServer, IsLeftAtTheDeadlineWhenItStopsAnsweringMidFetch) {
  PrivateServer server;
  ASSERT_EQ(server.Problem(), "");
  const std::string database = server.CreateDatabase();
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithDeadline(3));
  TempDir dir("frozen");
  Session session(addIn.Get());
  // Millions of rows: the fetch is still going when the server stops.
  const std::string many =
      "SELECT A.RDB$RELATION_NAME AS A, B.RDB$RELATION_NAME AS B, C.RDB$RELATION_NAME AS C "
      "FROM RDB$RELATIONS A, RDB$RELATIONS B, RDB$RELATIONS C, RDB$RELATIONS D";
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server.Stop();
  });
  const Clock::time_point start = Clock::now();
  const bool ok = Within(60, "a call to a stopped server", [&] {
    return session.Execute(database, many, dir.File("out.xml"), server.Params());
  });
  const double took = SecondsSince(start);
  stopper.join();
  server.Continue();
  EXPECT_FALSE(ok);
  EXPECT_GE(took, 2.9);
  EXPECT_LE(took, 9.0) << "not within a few seconds of the deadline";
  EXPECT_THAT(session.Messages(), ElementsAre(StartsWith(kCancelled)));
  std::printf("stopped server: %.1f s: %s\n", took,
              session.Messages().empty() ? "" : session.Messages()[0].c_str());
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "a file was left";
  EXPECT_TRUE(session.Execute(database, "SELECT ID FROM T ORDER BY ID", dir.File("out.xml"),
                              server.Params()))
      << ::testing::PrintToString(session.Messages());
}

INSTANTIATE_TEST_SUITE_P(Both, Deadline,
                         ::testing::Values(fbtest::Where::kServer, fbtest::Where::kEmbedded),
                         fbtest::WhereName);

}  // namespace
