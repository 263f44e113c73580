// The rows' two stages when a call fails part way: a value refused far into
// a spilled document, a fetch failing in the middle of a batch, the deadline
// passing while the formatter is slow. Each way of handing rows on gives the
// same message, commits nothing, leaves the file as it was and no thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faultclient/faultclient_control.h"
#include "harden/harden_support.h"

namespace {

using namespace harden;
using faultclient::Status;

// NUMBERED(N, BAD): rows 1..N, the text of row BAD holding a character XML
// cannot hold; each run logs itself, in the call's transaction.
constexpr const char* kSetup =
    "CREATE TABLE LOG (N INTEGER);\n"
    "SET TERM ^;\n"
    "CREATE PROCEDURE NUMBERED (N INTEGER, BAD INTEGER) RETURNS (I INTEGER, T VARCHAR(20)) AS\n"
    "BEGIN\n"
    "  INSERT INTO LOG VALUES (:N);\n"
    "  I = 1;\n"
    "  WHILE (I <= N) DO BEGIN\n"
    "    T = IIF(I = BAD, 'a' || ASCII_CHAR(1) || 'b', 'row ' || I);\n"
    "    SUSPEND;\n"
    "    I = I + 1;\n"
    "  END\n"
    "END^\n"
    "SET TERM ;^\n"
    "COMMIT;\n";

// The ways rows are handed on (RRD_TEST_ROW_STAGES): the shipped batches,
// many small ones, one stage.
const std::vector<std::string> kStages = {"", "rows=1000", "one"};

// A copy of the test build of the add-in, loaded with RRD_TEST_ROW_STAGES
// set to `stages` (which it reads at load) and `settings` beside it.
class StagedAddIn {
 public:
  StagedAddIn(const std::string& stages, const std::string& settings) {
    const char* was = std::getenv(kName);
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv(kName, stages.c_str(), 1);
    copy_.emplace(RRD_TEST_ADDIN_PATH, settings);
    if (saved) ::setenv(kName, saved->c_str(), 1);
    else ::unsetenv(kName);
  }
  AddIn& Get() { return copy_->Get(); }

 private:
  static constexpr const char* kName = "RRD_TEST_ROW_STAGES";
  std::optional<AddInCopy> copy_;
};

struct Outcome {
  bool ok = true;
  std::string message;
  std::optional<std::string> existing;  // the output file after the call
  std::vector<std::string> entries;     // of its directory
  std::string logged;                   // rows in LOG after the call
  double seconds = 0;
};

class RowStages : public ServerSuite<RowStages> {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    Prepare(kSetup);
  }

  static std::string Params() { return JoinLines(db->Params()) + "lc_ctype=WIN1251\r\n"; }

  // The threads now, after a call that starts whatever the client keeps.
  static int ThreadsAfterAWarmCall(StagedAddIn& addIn) {
    TempDir dir("warm");
    Session session(addIn.Get());
    EXPECT_TRUE(session.Execute(db->Name(), "SELECT 1 FROM RDB$DATABASE", dir.File("w.xml"), Params()))
        << session.Message();
    return fbtest::ThreadsOfThisProcess();
  }

  // One call over an existing output file.
  static Outcome Run(StagedAddIn& addIn, const std::string& sql) {
    Outcome o;
    TempDir dir("stages");
    const std::string out = dir.File("out.xml");
    WriteText(out, "earlier bytes\n");
    {
      Session session(addIn.Get());
      const auto start = std::chrono::steady_clock::now();
      o.ok = session.Execute(db->Name(), sql, out, Params());
      o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      o.message = session.Message();
    }
    o.existing = ReadText(out);
    for (const auto& e : fs::directory_iterator(dir.Path()))
      o.entries.push_back(e.path().filename().string());
    o.logged = Scalar(*db, "SELECT COUNT(*) FROM LOG");
    return o;
  }

  // The call failed with `message` and changed nothing.
  static void ExpectFailedCleanly(const Outcome& o, const std::string& message) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, message);
    EXPECT_TRUE(o.existing == std::optional<std::string>("earlier bytes\n"))
        << "the output file was changed";
    EXPECT_EQ(o.entries, std::vector<std::string>{"out.xml"}) << "a temporary file was left";
    EXPECT_EQ(o.logged, "0") << "the failed call committed";
  }

  // The threads of this process are back to `before` (the client's own may
  // take a moment to end).
  static void ExpectThreadsBack(int before) {
    int now = fbtest::ThreadsOfThisProcess();
    for (int i = 0; i < 100 && now > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = fbtest::ThreadsOfThisProcess();
    }
    EXPECT_LE(now, before) << "a thread outlived its call";
  }
};

// Two rows past the spill threshold: the document is in its temporary file
// when the formatter refuses row 250,001, far behind the fetch.
TEST_F(RowStages, AValueRefusedFarIntoASpilledDocumentFailsTheCallAlike) {
  for (const std::string& stages : kStages) {
    SCOPED_TRACE("stages: " + stages);
    StagedAddIn addIn(stages, SettingsWithClient("libfbclient.so.2"));
    const int before = ThreadsAfterAWarmCall(addIn);
    const Outcome o = Run(addIn, "SELECT I, T FROM NUMBERED(300000, 250001)");
    ExpectFailedCleanly(
        o, "Row 250001, column \"T\" holds the character U+0001, which an XML document cannot hold");
    ExpectThreadsBack(before);
  }
}

// The fetch fails in the first batch (before a second stage exists) and in a
// later one (while the formatter writes those before it).
TEST_F(RowStages, AFetchFailingMidBatchFailsTheCallAlike) {
  faultclient::Control control(RRD_FAULTCLIENT_PATH);
  ASSERT_TRUE(control.RealLoaded());
  const std::vector<Status> fault = {1, 335544721, 2, reinterpret_cast<Status>("faulthost"),
                                     1, 335544726, 0};
  const std::string message =
      "Unable to complete network request to host \"faulthost\".\r\n"
      "Error reading data from the connection";
  for (const std::string& stages : kStages) {
    StagedAddIn addIn(stages, SettingsWithClient(RRD_FAULTCLIENT_PATH));
    for (unsigned long n : {300ul, 40000ul}) {
      SCOPED_TRACE("stages: " + stages + ", fetch " + std::to_string(n));
      control.Reset();
      const int before = ThreadsAfterAWarmCall(addIn);
      ASSERT_TRUE(control.Fail(RunEntry("isc_dsql_fetch"), n, fault));
      const Outcome o = Run(addIn, "SELECT I, T FROM NUMBERED(60000, 0)");
      EXPECT_EQ(control.Fired(), 1u);
      control.Reset();
      ExpectFailedCleanly(o, message);
      ExpectThreadsBack(before);
    }
  }
}

// A formatter slower than the deadline: both stages stop at it, and the
// call returns within its bound.
TEST_F(RowStages, TheDeadlineStopsASlowFormatter) {
  for (const char* stages : {"delay=1", "delay=1,rows=50", "delay=1,one"}) {
    SCOPED_TRACE(std::string("stages: ") + stages);
    StagedAddIn addIn(stages, "CallTimeout = 2\n" + SettingsWithClient("libfbclient.so.2"));
    const int before = ThreadsAfterAWarmCall(addIn);
    const Outcome o = Run(addIn, "SELECT I, T FROM NUMBERED(100000, 0)");
    ExpectFailedCleanly(o, "The call was cancelled after 2 seconds");
    EXPECT_LT(o.seconds, 4.5);
    ExpectThreadsBack(before);
  }
}

}  // namespace
