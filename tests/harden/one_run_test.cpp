// A statement runs at most once per call. What a procedure does that no
// rollback takes back (a sequence step, a row written in an autonomous
// transaction) shows how often it ran: a failing call leaves exactly one of
// each, reports what that one run said, and comes back within its bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "harden/harden_support.h"

namespace {

using namespace harden;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// STEP takes a sequence value and logs it outside the caller's transaction;
// each statement below runs it once and then fails its own way.
constexpr const char* kSetup =
    "CREATE SEQUENCE S;\n"
    "CREATE TABLE LOG (N INTEGER);\n"
    "CREATE TABLE T (ID INTEGER, V INTEGER);\n"
    "INSERT INTO T VALUES (1, 0);\n"
    "CREATE TABLE R (ID INTEGER CHECK (ID > 0));\n"
    "CREATE EXCEPTION REFUSED 'refused by the procedure';\n"
    "SET TERM ^ ;\n"
    "CREATE PROCEDURE STEP RETURNS (N INTEGER) AS BEGIN\n"
    "  N = GEN_ID(S, 1);\n"
    "  IN AUTONOMOUS TRANSACTION DO INSERT INTO LOG VALUES (:N);\n"
    "END^\n"
    "CREATE PROCEDURE RAISES RETURNS (N INTEGER) AS BEGIN\n"
    "  EXECUTE PROCEDURE STEP RETURNING_VALUES N; EXCEPTION REFUSED;\n"
    "END^\n"
    "CREATE PROCEDURE CONVERTS RETURNS (N INTEGER) AS BEGIN\n"
    "  EXECUTE PROCEDURE STEP RETURNING_VALUES N; N = CAST('x' || N AS INTEGER);\n"
    "END^\n"
    "CREATE PROCEDURE LOCKED RETURNS (N INTEGER) AS BEGIN\n"
    "  EXECUTE PROCEDURE STEP RETURNING_VALUES N; UPDATE T SET V = V + 1 WHERE ID = 1;\n"
    "END^\n"
    "CREATE PROCEDURE LONG_RUN RETURNS (N INTEGER) AS BEGIN\n"
    "  EXECUTE PROCEDURE STEP RETURNING_VALUES N;\n"
    "  SELECT COUNT(*) FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C, RDB$FIELDS D INTO N;\n"
    "END^\n"
    "CREATE TRIGGER R_STEP FOR R BEFORE INSERT AS DECLARE N INTEGER; BEGIN\n"
    "  EXECUTE PROCEDURE STEP RETURNING_VALUES N;\n"
    "  IF (NEW.ID = 0) THEN EXCEPTION REFUSED;\n"
    "END^\n"
    "SET TERM ; ^\n"
    "COMMIT;\n";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class OneRun : public ::testing::Test {
 protected:
  void SetUp() override { FBTEST_REQUIRE_SERVER(); }
};

TEST_F(OneRun, AFailingProcedureOrReturningStatementRunsOnce) {
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(
      fbtest::Where::kServer, fbtest::DatabaseOptions().Setup(kSetup));
  TempDir dir("onerun");
  const std::string params = JoinLines(db.Params());
  const std::string lockTimeout = "LockTimeout = 2\n" + SettingsWithClient("libfbclient.so.2");
  const std::string callTimeout = "CallTimeout = 2\n" + SettingsWithClient("libfbclient.so.2");
  RowLock lock(db, "UPDATE T SET V = V + 1 WHERE ID = 1");

  struct Case {
    const char* what;
    std::string sql;
    const std::string& settings;
    std::string starts, holds;  // of the one message
    // Seconds the call takes; the lock manager counts its timeout in
    // steps of its own.
    double atLeast, atMost;
  } cases[] = {
      {"an exception", "EXECUTE PROCEDURE RAISES", lockTimeout, "exception ",
       "refused by the procedure", 0, 1.5},
      {"a conversion error", "EXECUTE PROCEDURE CONVERTS", lockTimeout, "conversion error from string \"x",
       "At procedure 'CONVERTS'", 0, 1.5},
      {"an insert returning refused by its trigger", "INSERT INTO R VALUES (0) RETURNING ID",
       lockTimeout, "exception ", "At trigger 'R_STEP'", 0, 1.5},
      {"an insert returning refused by a constraint", "INSERT INTO R VALUES (-1) RETURNING ID",
       lockTimeout, "Operation violates CHECK constraint", "on view or table R", 0, 1.5},
      {"a row lock held past LockTimeout", "EXECUTE PROCEDURE LOCKED", lockTimeout, "deadlock",
       "update conflicts with concurrent update", 0.5, 3.3},
      {"a long run cancelled by CallTimeout", "EXECUTE PROCEDURE LONG_RUN", callTimeout,
       "The call was cancelled after 2 seconds", "operation was cancelled", 1.9, 3.5},
  };
  int steps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddInCopy addIn(RRD_ADDIN_PATH, c.settings);
    Session session(addIn.Get());
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(session.Execute(db.Name(), c.sql, dir.File("out.xml"), params));
    const double took = SecondsSince(start);
    ++steps;
    const std::vector<std::string> messages = session.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], StartsWith(c.starts));
    EXPECT_THAT(messages[0], HasSubstr(c.holds));
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    const std::string sequence = Scalar(db, "SELECT GEN_ID(S, 0) FROM RDB$DATABASE");
    const std::string logged = Scalar(db, "SELECT COUNT(*) FROM LOG");
    std::printf("%s: %.2f s, sequence %s, log rows %s\n", c.what, took, sequence.c_str(),
                logged.c_str());
    EXPECT_EQ(sequence, std::to_string(steps)) << "the statement ran more than once";
    EXPECT_EQ(logged, std::to_string(steps)) << "the statement ran more than once";
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "a failed call left a file";
  }
  lock.Release();
  EXPECT_EQ(Scalar(db, "SELECT V FROM T"), "0");
}

}  // namespace
