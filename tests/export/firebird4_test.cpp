// Whole documents from a Firebird 4 server with its default settings, through
// this machine's Firebird 3 client over TCP and through Firebird 4's own
// client over TCP and embedded. Firebird 4 runs in the trixie chroot the test
// command made (scripts/fbserver start4); its client runs rrd-query inside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "export/document_text.h"
#include "support/fbtest.h"
#include "support/files.h"

namespace {

const std::string kTool = RRD_BINARY_DIR "/rrd-query";
const std::string kFbServer = RRD_SOURCE_DIR "/scripts/fbserver";
const std::string kIsql4 = "/usr/lib/firebird/4.0/bin/isql-fb";

enum class Client { kFirebird3, kFirebird4, kFirebird4Embedded };

std::string ClientName(const ::testing::TestParamInfo<Client>& info) {
  switch (info.param) {
    case Client::kFirebird3: return "Firebird3ClientOverTcp";
    case Client::kFirebird4: return "Firebird4ClientOverTcp";
    case Client::kFirebird4Embedded: return "Firebird4Embedded";
  }
  return "?";
}

std::string Read(const std::string& path) { return rrdtest::FileText(path, "<no file>"); }

using Rows = std::vector<std::vector<std::string>>;
using rrdtest::Document;

// The add-in's message as the tool printed it: up to the first line feed
// not after a CR, which joins the lines of one message (a sanitizer may
// add a report after it).
std::string MessageOf(const std::string& output) {
  std::size_t end = output.find('\n');
  while (end != std::string::npos && end > 0 && output[end - 1] == '\r') end = output.find('\n', end + 1);
  return output.substr(0, end);
}

struct Outcome {
  int exitCode;
  std::string message;   // what rrd-query printed
  std::string document;  // "<no file>" when none was written
};

class Firebird4Test : public ::testing::TestWithParam<Client> {
 protected:
  void SetUp() override {
    server_ = fbtest::Firebird4Server();
    if (server_ == nullptr) GTEST_SKIP() << "RRD_FB4_PORT is not set: no Firebird 4 server for this run";
    ASSERT_NE(server_->port, 0);
    ASSERT_FALSE(server_->password.empty() || server_->dir.empty() || server_->root.empty());
  }

  void TearDown() override {
    for (const std::string& path : made_) ::unlink(path.c_str());
  }

  bool Embedded() const { return GetParam() == Client::kFirebird4Embedded; }

  // A file name in the server's directory, which the chroot sees too.
  // The pid alone may be one an earlier run used and left a file under.
  std::string Unique(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    static const unsigned run = std::random_device{}();
    std::string path = server_->dir + "/" + tag + "-" + std::to_string(::getpid()) + "-" +
                       std::to_string(run) + "-" + std::to_string(counter.fetch_add(1));
    made_.push_back(path);
    return path;
  }

  // `argv` on this machine, or in the chroot with the build tree bound.
  fbtest::ProcessResult RunFor(Client client, std::vector<std::string> argv) {
    if (client == Client::kFirebird3) return fbtest::Run(argv);
    // The sanitizers' suppressions and, in their build, their run time come along.
    std::vector<std::string> inside = {kFbServer, "run", server_->root,
                                       "--bind", RRD_BINARY_DIR,
                                       "--bind", RRD_SOURCE_DIR "/tests/sanitizer",
                                       "--", "env",
                                       "REDIRERADIVU_CONF=" RRD_BINARY_DIR "/libRediReraDivu.conf"};
    if (::access(RRD_BINARY_DIR "/sanitizer-runtime", F_OK) == 0) {
      inside.push_back("LD_LIBRARY_PATH=" RRD_BINARY_DIR "/sanitizer-runtime");
      inside.push_back("LSAN_OPTIONS=use_tls=0:suppressions=" RRD_SOURCE_DIR
                       "/tests/sanitizer/lsan-chroot.supp");
    }
    if (client == Client::kFirebird4Embedded) {
      inside.push_back("FIREBIRD=" + server_->root);
      inside.push_back("FIREBIRD_LOCK=" + server_->root + "/lock-embedded");
      inside.push_back("ISC_USER=SYSDBA");
    }
    inside.insert(inside.end(), argv.begin(), argv.end());
    return fbtest::Run(inside);
  }

  // A new database: on the server through this machine's isql, or by the
  // chroot's embedded engine for the embedded client.
  void Create(const std::string& setup, int dialect = 3) {
    const std::string path = Unique("fb4") + ".fdb";
    name_ = Embedded() ? path
                       : server_->host + "/" + std::to_string(server_->port) + ":" + path;
    const std::string script = Unique("script") + ".sql";
    std::ofstream(script, std::ios::binary)
        << "SET SQL DIALECT " << dialect << ";\nCREATE DATABASE '" << name_
        << "' DEFAULT CHARACTER SET WIN1251;\n"
        << setup << "\nCOMMIT;\n";
    const fbtest::ProcessResult made =
        Embedded() ? RunFor(Client::kFirebird4Embedded, {kIsql4, "-q", "-b", "-i", script})
                   : fbtest::Run({"isql-fb", "-q", "-b", "-i", script},
                                 {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + server_->password});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }

  Outcome Export(const std::string& sql, const std::string& lines = "",
                 const std::vector<std::string>& options = {}) {
    const std::string out = Unique("doc") + ".xml";
    std::string params = "user_name=SYSDBA\nlc_ctype=WIN1251\n";
    if (!Embedded()) params += "password=" + server_->password + "\n";
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {name_, sql, out, params + lines});
    const fbtest::ProcessResult run = RunFor(GetParam(), argv);
    return {run.exitCode, run.output, Read(out)};
  }

  const fbtest::ServerInfo* server_ = nullptr;
  std::string name_;
  std::vector<std::string> made_;
};

constexpr char kTable[] =
    "CREATE TABLE T (ID INTEGER, N NUMERIC(18,2), B BIGINT, I INT128, N384 NUMERIC(38,4),"
    " N252 NUMERIC(25,2), D16 DECFLOAT(16), D34 DECFLOAT(34), TTZ TIME WITH TIME ZONE,"
    " TSTZ TIMESTAMP WITH TIME ZONE, BO BOOLEAN);\n"
    "INSERT INTO T VALUES (1, 12.25, 4000000000000000000, -9223372036854775808, 12345.6789,"
    " 98765.43, 1.5, 0.1, '10:00:00 +05:00', '2024-01-02 03:04:05 Europe/Moscow', TRUE);\n"
    "INSERT INTO T VALUES (2, 0.5, 1000, 5, -0.0001, -0.01, -2.5E-7, 1E20, NULL, NULL, FALSE);\n";

constexpr char kQuantize[] =
    "SELECT QUANTIZE(CAST(1.25 AS DECFLOAT(16)), CAST(0.1 AS DECFLOAT(16))) AS Q FROM RDB$DATABASE";

// With nothing set, every type reaches the document: the add-in asks for
// the legacy binding at attach, whichever client carries it.
TEST_P(Firebird4Test, EverydayQueriesExportWithDefaultSettings) {
  Create(kTable);
  struct Case {
    const char* what;
    std::string sql;
    std::string lines;
    std::vector<std::string> names;
    Rows rows;
  } cases[] = {
      {"sums, which Firebird 4 makes INT128",
       "SELECT SUM(N) AS SN, SUM(B) AS SB, AVG(B) AS AB, COUNT(*) AS C FROM T", "",
       {"SN", "SB", "AB", "C"},
       {{"12.75", "4000000000000001000", "2000000000000000500", "2"}}},
      {"columns of the new types",
       "SELECT ID, I, N384, N252, D16, D34, TTZ, TSTZ, BO FROM T ORDER BY ID", "",
       {"ID", "I", "N384", "N252", "D16", "D34", "TTZ", "TSTZ", "BO"},
       {{"1", "-9223372036854775808", "12345.6789", "98765.43", "1.5", "0.1", "05:00:00",
         "02.01.2024 00:04:05", "true"},
        {"2", "5", "-0.0001", "-0.01", "-2.5E-7", "1E20", "", "", "false"}}},
      {"time zone values in the session's zone",
       "SELECT TTZ, TSTZ FROM T WHERE ID = 1", "session_time_zone=+03:00",
       {"TTZ", "TSTZ"}, {{"08:00:00", "02.01.2024 03:04:05"}}},
      {"a named zone", "SELECT TSTZ FROM T WHERE ID = 1", "isc_dpb_session_time_zone=Asia/Tokyo",
       {"TSTZ"}, {{"02.01.2024 09:04:05"}}},
      {"the user's binding goes after ours", "SELECT D34 FROM T WHERE ID = 1",
       "set_bind=decfloat to char", {"D34"}, {{"0.1"}}},
      {"DECFLOAT rounds half up", kQuantize, "", {"Q"}, {{"1.3"}}},
      {"or as decfloat_round says", kQuantize, "decfloat_round=floor", {"Q"}, {{"1.2"}}},
      {"decfloat_traps: no trap for a division by zero",
       "SELECT CAST(1 AS DECFLOAT(16)) / 0 AS Q FROM RDB$DATABASE", "decfloat_traps=Inexact",
       {"Q"}, {{"INF"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = Export(c.sql, c.lines);
    EXPECT_EQ(got.exitCode, 0) << got.message;
    EXPECT_TRUE(rrdtest::IsDocument(got.document, c.names, c.rows));
  }
}

// CURRENT_TIMESTAMP and CURRENT_TIME carry a zone in Firebird 4; bound to
// the legacy types they are the session's local time, as LOCALTIMESTAMP is.
TEST_P(Firebird4Test, CurrentTimeInTheSessionZone) {
  Create("");
  const Outcome got = Export(
      "SELECT CURRENT_TIMESTAMP AS C, LOCALTIMESTAMP AS L, CURRENT_TIME AS T, LOCALTIME AS LT,"
      " EXTRACT(TIMEZONE_HOUR FROM CURRENT_TIMESTAMP) AS H FROM RDB$DATABASE",
      "session_time_zone=+03:00");
  ASSERT_EQ(got.exitCode, 0) << got.message;
  // The values of one statement: the same moment.
  const std::size_t at = got.document.find(" C=\"");
  ASSERT_NE(at, std::string::npos) << got.document;
  const std::string timestamp = got.document.substr(at + 4, 19);
  const std::string time = timestamp.substr(11);
  EXPECT_TRUE(rrdtest::IsDocument(got.document, {"C", "L", "T", "LT", "H"},
                                   {{timestamp, timestamp, time, time, "3"}}));
}

TEST_P(Firebird4Test, ValueBeyondBigintFailsWithTheServersText) {
  Create(kTable);
  const Outcome got = Export("SELECT I * 100000000000 AS X FROM T WHERE ID = 1");
  EXPECT_EQ(got.exitCode, 1);
  EXPECT_EQ(MessageOf(got.message),
            "Dynamic SQL Error\r\nSQL error code = -303\r\n"
            "arithmetic exception, numeric overflow, or string truncation\r\n"
            "Integer overflow.  The result of an integer operation caused the most significant "
            "bit of the result to carry");
  EXPECT_EQ(got.document, "<no file>");
}

// INT128 and DECFLOAT take bound values: a string keeps every digit. The
// add-in's own binding describes a DECFLOAT marker as DOUBLE PRECISION, so a
// double reaches it as that same double; into INT128 as its shortest text.
TEST_P(Firebird4Test, BoundValuesReachTheNewTypes) {
  Create("CREATE TABLE V (I INT128, D DECFLOAT(34), N NUMERIC(38,4), F DECFLOAT(34), J INT128);");
  const std::string big = "170141183460469231731687303715884105727";
  const Outcome put = Export("INSERT INTO V VALUES (:I, :D, :N, :F, :J)", "",
                             {"--param", "I=" + big, "--param", "D=0.1000000000000000000000000000000001",
                              "--param", "N=-12345678901234567890123.4567", "--param-number",
                              "F=0.1", "--param-number", "J=12345"});
  ASSERT_EQ(put.exitCode, 0) << put.message;
  const Outcome got = Export(
      "SELECT CAST(I AS VARCHAR(50)) AS I, CAST(D AS VARCHAR(50)) AS D, CAST(N AS VARCHAR(50)) AS N,"
      " IIF(CAST(F AS DOUBLE PRECISION) = 0.1e0, 'same', 'differs') AS F,"
      " CAST(J AS VARCHAR(50)) AS J FROM V");
  ASSERT_EQ(got.exitCode, 0) << got.message;
  EXPECT_EQ(got.document, Document({"I", "D", "N", "F", "J"},
                                   Rows{{big, "0.1000000000000000000000000000000001",
                                         "-12345678901234567890123.4567", "same", "12345"}}));
}

TEST_P(Firebird4Test, DialectOneDatabase) {
  Create("CREATE TABLE T1 (D DATE, N NUMERIC(15,2), I INTEGER);\n"
         "INSERT INTO T1 VALUES ('2024-03-01', 12.5, 7);\n"
         "INSERT INTO T1 VALUES ('2024-03-01', 0.25, 8);\n",
         1);
  const Outcome got = Export("SELECT D, SUM(N) AS S, SUM(I) AS SI, COUNT(*) AS C FROM T1 GROUP BY D");
  EXPECT_EQ(got.exitCode, 0) << got.message;
  EXPECT_TRUE(rrdtest::IsDocument(got.document,
            {"D", "S", "SI", "C"}, {{"01.03.2024 00:00:00", "12.75", "15", "2"}}));
}

// A user who asks for the native types gets them where the client carries
// them: INT128 exactly; DECFLOAT, which the add-in cannot write, refused.
TEST_P(Firebird4Test, NativeTypesOnRequest) {
  Create("");
  const Outcome wide = Export(
      "SELECT CAST('170141183460469231731687303715884105727' AS INT128) AS X,"
      " CAST('-12345678901234567890123.4567' AS NUMERIC(38,4)) AS Y,"
      " CAST('1234567890123456789012.345678' AS NUMERIC(38,6)) AS Z FROM RDB$DATABASE",
      "set_bind=int128 to native");
  const Outcome decfloat = Export("SELECT CAST(1.5 AS DECFLOAT(16)) AS D FROM RDB$DATABASE",
                                  "set_bind=decfloat to native");
  if (GetParam() == Client::kFirebird3) {
    // Firebird 3's client refuses them itself.
    EXPECT_EQ(wide.exitCode, 1);
    EXPECT_EQ(MessageOf(wide.message), "Data type unknown");
    EXPECT_EQ(MessageOf(decfloat.message), "Data type unknown");
    return;
  }
  EXPECT_EQ(wide.exitCode, 0) << wide.message;
  EXPECT_TRUE(rrdtest::IsDocument(wide.document,
            {"X", "Y", "Z"}, {{"170141183460469231731687303715884105727",
                                        "-12345678901234567890123.4567", "1.23456789012346E21"}}));
  EXPECT_EQ(decfloat.exitCode, 1);
  EXPECT_EQ(MessageOf(decfloat.message), "Unknown SQL Data type (32760)");
  EXPECT_EQ(decfloat.document, "<no file>");
}

INSTANTIATE_TEST_SUITE_P(Clients, Firebird4Test,
                         ::testing::Values(Client::kFirebird3, Client::kFirebird4,
                                           Client::kFirebird4Embedded),
                         ClientName);

}  // namespace
