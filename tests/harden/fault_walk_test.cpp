// Every client call of a successful export, failed in turn through the
// fault-injecting client library: each failure reaches the host as exactly
// one message made from that call's status vector, the call returns False,
// no output file appears and an existing one keeps its bytes, host memory is
// all given back, and the server holds no attachment or transaction of ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faultclient/faultclient_control.h"
#include "harden/harden_support.h"

namespace {

using namespace harden;
using faultclient::Status;

constexpr Status kArgEnd = 0, kArgGds = 1, kArgString = 2, kArgNumber = 4;
constexpr Status kNetworkError = 335544721, kNetReadErr = 335544726;
constexpr Status kIoError = 335544344, kIoReadErr = 335544736;
constexpr Status kLockConflict = 335544345, kConcurrentTransaction = 335544878;
constexpr Status kDeadlock = 335544336, kUpdateConflict = 335544451, kCancelled = 335544794;
constexpr Status kRequestSync = 335544364, kStackTrace = 335544842;

// Two real errors, so a message is seen to come from the vector of the call
// that failed; the client library's own fb_interpret makes the lines.
struct Fault {
  std::vector<Status> vector;
  std::string message;
};

const Fault& NetworkFault() {
  static const Fault f{{kArgGds, kNetworkError, kArgString,
                        reinterpret_cast<Status>("faulthost"), kArgGds, kNetReadErr, kArgEnd},
                       "Unable to complete network request to host \"faulthost\".\r\n"
                       "Error reading data from the connection"};
  return f;
}

const Fault& IoFault() {
  static const Fault f{{kArgGds, kIoError, kArgString, reinterpret_cast<Status>("read"),
                        kArgString, reinterpret_cast<Status>("faultfile"), kArgGds, kIoReadErr,
                        kArgEnd},
                       "I/O error during \"read\" operation for file \"faultfile\"\r\n"
                       "Error while trying to read from file"};
  return f;
}

const Fault& LockFault() {
  static const Fault f{{kArgGds, kLockConflict, kArgGds, kConcurrentTransaction, kArgNumber, 42,
                        kArgEnd},
                       "lock conflict on no wait transaction\r\n"
                       "concurrent transaction number is 42"};
  return f;
}

// The server's word that a prepared request no longer fits the procedure,
// alone, and the same from a call inside a running procedure.
const Fault& OutOfDateFault() {
  static const Fault f{{kArgGds, kRequestSync, kArgEnd}, "request synchronization error"};
  return f;
}

const Fault& OutOfDateInsideFault() {
  static const Fault f{{kArgGds, kRequestSync, kArgGds, kStackTrace, kArgString,
                        reinterpret_cast<Status>("At procedure 'P' line: 1, col: 40"), kArgEnd},
                       "request synchronization error\r\nAt procedure 'P' line: 1, col: 40"};
  return f;
}

const Fault& ConflictFault() {
  static const Fault f{{kArgGds, kDeadlock, kArgGds, kUpdateConflict, kArgGds,
                        kConcurrentTransaction, kArgNumber, 7, kArgEnd},
                       "deadlock\r\nupdate conflicts with concurrent update\r\n"
                       "concurrent transaction number is 7"};
  return f;
}

const Fault& CancelFault() {
  static const Fault f{{kArgGds, kCancelled, kArgEnd}, "operation was cancelled"};
  return f;
}

// The calls that take a status and so can fail, on the run's client path:
// the legacy entry points, or the methods of the object interfaces.
const std::vector<std::string>& FailableEntries() {
  static const std::vector<std::string> legacy = {
      "isc_attach_database",      "isc_database_info",        "isc_start_multiple",
      "isc_dsql_alloc_statement2", "isc_dsql_prepare",        "isc_dsql_sql_info",
      "isc_dsql_describe_bind",   "isc_dsql_describe",        "isc_dsql_execute",
      "isc_dsql_execute2",        "isc_dsql_set_cursor_name", "isc_dsql_fetch",
      "isc_open_blob2",           "isc_blob_info",            "isc_get_segment",
      "isc_close_blob",           "isc_dsql_free_statement",  "isc_commit_transaction",
      "isc_rollback_transaction", "isc_detach_database",      "isc_create_blob2",
      "isc_put_segment"};
  static const std::vector<std::string> objects = {
      "IProvider::attachDatabase",      "IAttachment::getInfo",
      "IAttachment::startTransaction",  "IAttachment::prepare",
      "IAttachment::openBlob",          "IAttachment::detach",
      "IStatement::getType",            "IStatement::getInputMetadata",
      "IStatement::getOutputMetadata",  "IStatement::openCursor",
      "IStatement::execute",            "IStatement::setCursorName",
      "IStatement::free",               "IResultSet::fetchNext",
      "IResultSet::close",              "IBlob::getInfo",
      "IBlob::getSegment",              "IBlob::close",
      "ITransaction::commit",           "ITransaction::rollback",
      "IMessageMetadata::getCount",     "IMessageMetadata::getType",
      "IMessageMetadata::isNullable",   "IMessageMetadata::getSubType",
      "IMessageMetadata::getLength",    "IMessageMetadata::getScale",
      "IMessageMetadata::getAlias",     "IMessageMetadata::getMessageLength",
      "IMessageMetadata::getOffset",    "IMessageMetadata::getNullOffset",
      "IMessageMetadata::getCharSet",   "IMessageMetadata::getBuilder",
      "IMetadataBuilder::setType",      "IMetadataBuilder::setSubType",
      "IMetadataBuilder::setLength",    "IMetadataBuilder::setScale",
      "IMetadataBuilder::setCharSet",   "IMetadataBuilder::getMetadata",
      "IAttachment::createBlob",        "IBlob::putSegment",
      "IStatement::getInfo"};
  return fbtest::LegacyClientRun() ? legacy : objects;
}

struct Scenario {
  const char* name;
  const char* sql;
  // Calls this statement must reach on each path, so the walk cannot pass by
  // skipping them.
  std::vector<std::string> mustCallLegacy;
  std::vector<std::string> mustCallObjects;
  // Values set by name before the calls: an integer, a text and a text blob.
  bool bound = false;
  const std::vector<std::string>& MustCall() const {
    return fbtest::LegacyClientRun() ? mustCallLegacy : mustCallObjects;
  }
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> s = {
      {"select with blobs", "SELECT ID, NAME, MEMO FROM T ORDER BY ID",
       {"isc_attach_database", "isc_database_info", "isc_start_multiple",
        "isc_dsql_alloc_statement2", "isc_dsql_prepare", "isc_dsql_sql_info", "isc_dsql_describe",
        "isc_dsql_execute2", "isc_dsql_fetch", "isc_open_blob2", "isc_blob_info",
        "isc_get_segment", "isc_close_blob", "isc_dsql_free_statement",
        "isc_commit_transaction", "isc_detach_database"},
       {"IProvider::attachDatabase", "IAttachment::getInfo", "IAttachment::startTransaction",
        "IAttachment::prepare", "IStatement::getType", "IStatement::getOutputMetadata",
        "IMessageMetadata::getCount", "IMessageMetadata::getType", "IMessageMetadata::getAlias",
        "IMessageMetadata::getOffset", "IStatement::openCursor", "IStatement::setCursorName",
        "IResultSet::fetchNext", "IAttachment::openBlob", "IBlob::getInfo", "IBlob::getSegment",
        "IBlob::close", "IResultSet::close", "IStatement::free", "ITransaction::commit",
        "IAttachment::detach"}},
      {"select with a parameter marker", "SELECT ID FROM T WHERE ID = :ID",
       {"isc_dsql_describe_bind", "isc_dsql_execute2", "isc_dsql_fetch"},
       {"IStatement::getInputMetadata", "IStatement::openCursor", "IResultSet::fetchNext"}},
      {"update", "UPDATE T SET NAME = NAME WHERE ID = 2", {"isc_dsql_execute"},
       {"IStatement::execute"}},
      {"execute procedure", "EXECUTE PROCEDURE P", {"isc_dsql_execute2"},
       {"IStatement::execute"}},
      {"insert of bound values", "INSERT INTO T (ID, NAME, MEMO) VALUES (:ID, :NAME, :MEMO)",
       {"isc_dsql_describe_bind", "isc_create_blob2", "isc_put_segment", "isc_close_blob",
        "isc_dsql_execute", "isc_dsql_sql_info"},
       {"IStatement::getInputMetadata", "IMessageMetadata::getBuilder", "IMetadataBuilder::setType",
        "IMetadataBuilder::getMetadata", "IAttachment::createBlob", "IBlob::putSegment",
        "IBlob::close", "IStatement::execute", "IStatement::getInfo"},
       true},
  };
  return s;
}

constexpr const char* kSetup = kFaultWalkSetup;

class FaultWalk : public ServerSuite<FaultWalk> {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    Prepare(kSetup, RRD_FAULTCLIENT_PATH);
    if (!control) control.emplace(RRD_FAULTCLIENT_PATH);
    ASSERT_TRUE(control->RealLoaded()) << "the shim must reach the real client library";
    control->Reset();
    base = OtherUsers(*db);
  }

  static void TearDownTestSuite() {
    control.reset();
    ServerSuite::TearDownTestSuite();
  }

  // Runs one call with the output missing and one with an existing file;
  // returns the results of both.
  struct Outcome {
    bool okMissing, okExisting;
    std::vector<std::string> messagesMissing, messagesExisting;
    bool fileAppeared;
    std::optional<std::string> written;  // the first call's file, if any
    std::optional<std::string> existingAfter;
    std::string memoryReport;
    // A third call, undisturbed, on the same object: nothing the failures
    // left in the process stands in its way.
    bool okAfter;
    std::vector<std::string> messagesAfter;
    unsigned long fired;  // failures delivered by the last armed fault
  };

  Outcome Run(const Scenario& s, const std::function<void()>& arm) {
    Outcome o{};
    TempDir out("walk");
    const std::string missing = out.File("missing.xml");
    const std::string existing = out.File("existing.xml");
    WriteText(existing, "earlier bytes\n");
    {
      Session session(addIn->Get());
      if (s.bound) {
        Params id, name, memo;
        id.Int(5);
        name.Wide(u"Имя");
        memo.Wide(std::u16string(40000, u'm'));
        EXPECT_TRUE(session.SetParameter(u"ID", id) && session.SetParameter(u"NAME", name) &&
                    session.SetParameter(u"MEMO", memo))
            << session.Message();
      }
      arm();
      o.okMissing = session.Execute(db->Name(), s.sql, missing, JoinLines(db->Params()));
      o.messagesMissing = session.Messages();
      arm();
      o.okExisting = session.Execute(db->Name(), s.sql, existing, JoinLines(db->Params()));
      o.messagesExisting = session.Messages();
      o.fileAppeared = fs::exists(missing);
      o.written = ReadText(missing);
      o.existingAfter = ReadText(existing);
      o.fired = control->Fired();
      control->Reset();
      o.okAfter = session.Execute(db->Name(), s.sql, out.File("after.xml"), JoinLines(db->Params()));
      o.messagesAfter = session.Messages();
      o.memoryReport = session.memory.Report();
    }
    return o;
  }

  void ExpectNothingLeftOnTheServer() {
    EXPECT_EQ(OtherUsers(*db), base) << "an attachment or a transaction was left behind";
    // On the object path every interface the call was handed is given back.
    if (!fbtest::LegacyClientRun()) {
      EXPECT_EQ(control->Live(nullptr), 0) << "an interface is still held";
    }
  }

  static inline std::optional<faultclient::Control> control;
  Leftovers base;
};

// Call counts of every failable entry in one undisturbed run.
std::map<std::string, long> CountCalls(const faultclient::Control& control) {
  std::map<std::string, long> counts;
  for (const std::string& e : FailableEntries()) counts[e] = control.Calls(e);
  return counts;
}

TEST_F(FaultWalk, EveryClientCallFailsCleanly) {
  int walked = 0;
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    // The undisturbed run: which calls it makes, and that it succeeds.
    control->Reset();
    Outcome clean = Run(s, [] {});
    ASSERT_TRUE(clean.okMissing && clean.okExisting)
        << ::testing::PrintToString(clean.messagesMissing);
    EXPECT_TRUE(clean.fileAppeared);
    // The counters hold the last, undisturbed call of the run.
    const std::map<std::string, long> counts = CountCalls(*control);
    // The add-in took the run's path, and only that one.
    EXPECT_EQ(control->Calls(fbtest::LegacyClientRun() ? "IProvider::attachDatabase"
                                                       : "isc_attach_database"),
              0);
    for (const std::string& e : s.MustCall()) EXPECT_GE(counts.at(e), 1) << e << " was never called";
    EXPECT_EQ(counts.at(RunEntry("isc_rollback_transaction")), 0)
        << "a successful call rolls nothing back";

    for (const auto& [entry, perCall] : counts) {
      for (long n = 1; n <= perCall; ++n) {
        SCOPED_TRACE(entry + " call " + std::to_string(n) + " of " + std::to_string(perCall));
        // The blob calls fail with an I/O error, the others with a network error.
        const bool blobCall = entry.find("blob") != std::string::npos ||
                              entry.find("segment") != std::string::npos ||
                              entry.find("Blob") != std::string::npos;
        const Fault& fault = blobCall ? IoFault() : NetworkFault();
        const Outcome o = Run(s, [&, entry = entry, n] {
          control->Reset();
          ASSERT_TRUE(control->Fail(entry, static_cast<unsigned long>(n), fault.vector));
        });
        EXPECT_EQ(o.fired, 1u);
        ++walked;

        // The last free is the statement's drop on the way to the commit,
        // part of ending the transaction in forced mode: quiet, the result
        // is complete, and the detach releases the handle on the server.
        const bool quietDrop = entry == RunEntry("isc_dsql_free_statement") && n == perCall;
        // A detach after the commit cannot take the changes back: the file
        // is saved and the call succeeds.
        const bool afterCommit = entry == RunEntry("isc_detach_database");
        if (quietDrop || afterCommit) {
          EXPECT_TRUE(o.okMissing && o.okExisting) << ::testing::PrintToString(o.messagesMissing);
          EXPECT_TRUE(o.fileAppeared);
          EXPECT_TRUE(o.existingAfter != std::optional<std::string>("earlier bytes\n"))
              << "a successful call left the old file";
        } else {
          EXPECT_FALSE(o.okMissing);
          EXPECT_FALSE(o.okExisting);
          EXPECT_THAT(o.messagesMissing, ::testing::ElementsAre(fault.message));
          EXPECT_THAT(o.messagesExisting, ::testing::ElementsAre(fault.message));
          EXPECT_FALSE(o.fileAppeared) << "a failed call wrote its file";
          EXPECT_TRUE(o.existingAfter == std::optional<std::string>("earlier bytes\n"))
              << "a failed call touched an existing file";
        }
        EXPECT_TRUE(o.okAfter) << ::testing::PrintToString(o.messagesAfter);
        EXPECT_EQ(o.memoryReport, "");
        ExpectNothingLeftOnTheServer();
      }
    }
  }
  std::printf("fault walk: %d client calls failed in turn, each twice\n", walked);
  EXPECT_GE(walked, 40);
}

// An execute procedure runs again only after the server refused its request
// as out of date, with nothing else said: prepared anew and executed once
// more, and that run's outcome is the call's. Every other failure of the
// execute is final and its message is the call's.
TEST_F(FaultWalk, ExecuteProcedureRunsAgainOnlyAfterARequestOutOfDate) {
  struct Case {
    const char* name;
    const Fault& fault;
    unsigned long times;      // consecutive execute calls that fail
    unsigned long delivered;  // of them, the ones the add-in made
    bool ok;
  } cases[] = {
      {"out of date, then run", OutOfDateFault(), 1, 1, true},
      {"out of date again after the new prepare", OutOfDateFault(), 2, 2, false},
      {"out of date inside a running procedure", OutOfDateInsideFault(), 2, 1, false},
      {"lock conflict", LockFault(), 2, 1, false},
      {"update conflict in a deadlock", ConflictFault(), 2, 1, false},
      {"cancelled", CancelFault(), 2, 1, false},
      {"connection lost", NetworkFault(), 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(Scenarios()[3], [&] {
      control->Reset();
      ASSERT_TRUE(control->Fail(RunEntry("isc_dsql_execute2"), 1, c.fault.vector, c.times));
    });
    EXPECT_EQ(o.okMissing, c.ok);
    EXPECT_EQ(o.okExisting, c.ok);
    if (c.ok) {
      EXPECT_THAT(o.messagesMissing, ::testing::IsEmpty());
      EXPECT_TRUE(o.fileAppeared);
    } else {
      EXPECT_THAT(o.messagesMissing, ::testing::ElementsAre(c.fault.message));
      EXPECT_FALSE(o.fileAppeared);
      EXPECT_TRUE(o.existingAfter == std::optional<std::string>("earlier bytes\n"));
    }
    EXPECT_EQ(o.fired, c.delivered);
    EXPECT_TRUE(o.okAfter);
    EXPECT_EQ(o.memoryReport, "");
    ExpectNothingLeftOnTheServer();
  }
}

TEST_F(FaultWalk, BlobSegmentsAreReadInPiecesOfAtMost16K) {
  control->Reset();
  const Outcome o = Run(Scenarios()[0], [] {});
  ASSERT_TRUE(o.okMissing);
  EXPECT_GE(control->Calls(RunEntry("isc_get_segment")), 4) << "a 40,000-byte blob takes several segments";
  EXPECT_GT(control->MaxSegmentRequest(), 0u);
  EXPECT_LE(control->MaxSegmentRequest(), 16384u);
}

// A segment call that succeeds with no bytes is not the end of the blob:
// the rest is read. One that never gives a byte ends the call with a
// message, instead of spinning.
TEST_F(FaultWalk, EmptySegmentsAreSkippedButEndlessOnesFail) {
  const std::vector<Status> empty = {kArgGds, 0, kArgEnd};
  control->Reset();
  const Outcome clean = Run(Scenarios()[0], [] {});
  ASSERT_TRUE(clean.okMissing && clean.written) << ::testing::PrintToString(clean.messagesMissing);

  const Outcome once = Run(Scenarios()[0], [&] {
    control->Reset();
    ASSERT_TRUE(control->Fail(RunEntry("isc_get_segment"), 2, empty));
  });
  EXPECT_EQ(once.fired, 1u);
  ASSERT_TRUE(once.okMissing && once.okExisting) << ::testing::PrintToString(once.messagesMissing);
  EXPECT_TRUE(once.written == clean.written) << "the document lost the rest of the blob";

  constexpr unsigned long kEndless = 100000000;
  const Outcome endless = Run(Scenarios()[0], [&] {
    control->Reset();
    ASSERT_TRUE(control->Fail(RunEntry("isc_get_segment"), 2, empty, kEndless));
  });
  EXPECT_LT(endless.fired, kEndless) << "the read gave up only when the client did";
  EXPECT_FALSE(endless.okMissing);
  EXPECT_FALSE(endless.okExisting);
  const std::string message = "Blob read stopped: the server sends only empty segments";
  EXPECT_THAT(endless.messagesMissing, ::testing::ElementsAre(message));
  EXPECT_THAT(endless.messagesExisting, ::testing::ElementsAre(message));
  EXPECT_FALSE(endless.fileAppeared);
  EXPECT_TRUE(endless.existingAfter == std::optional<std::string>("earlier bytes\n"));
  EXPECT_TRUE(endless.okAfter) << ::testing::PrintToString(endless.messagesAfter);
  EXPECT_EQ(endless.memoryReport, "");
  ExpectNothingLeftOnTheServer();
}

}  // namespace
