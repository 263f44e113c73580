// What the add-in says of itself: the Report property, the call log, and
// the host's status line while a long call runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/addin.h"
#include "support/fbtest.h"
#include "support/files.h"

namespace {

using namespace rrdtest;
using fbtest::Where;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Secret(const char* tag) {
  std::random_device random;
  return std::string(tag) + std::to_string(random()) + std::to_string(random());
}

std::string ExpectedPath(const std::string& settings) {
  const bool legacy = settings.find("ClientInterface = legacy") != std::string::npos;
  return legacy ? "Client path: legacy calls\n" : "Client path: object interfaces\n";
}

// After no settings file, the shipped one, and one with a password and
// other values: each setting as it holds, the client as loaded, the path its
// calls take, and never the password.
TEST(ReportTest, SaysWhichSettingsHoldAndWhichClientServes) {
  const std::string password = Secret("pw");
  std::string shipped = FileText(RRD_SOURCE_DIR "/export/libRediReraDivu.conf");
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // none: no file at all
    std::vector<std::string> holds;
  } cases[] = {
      {"none", std::nullopt,
       {"Settings file: none found, the defaults hold\n", "CodePage = WINDOWS-1251\n",
        "DecimalSeparator = \".\"\n", "TimeSeparator = \":\"\n", "ClientLibrary = libfbclient.so.2\n",
        "ClientInterface = auto\n", "CallTimeout = \n", "StrictXml = yes\n", "LogFile = \n",
        "[DefaultConnectionParams]\nClient library: "}},
      {"shipped", shipped,
       {"Settings file: ", "user_name=SYSDBA\npassword=***\nlc_ctype=WIN1251\n", "StrictXml = yes\n"}},
      {"with a password",
       "CallTimeout = 7\nLockTimeout = 0\nConnectTimeout = 5\nStrictXml = no\nDecimalSeparator = \" \"\n"
       "LogFile = calls.log\n[DefaultConnectionParams]\nuser_name=SYSDBA\nPassword=" + password +
           "\nlc_ctype=UTF8\n",
       {"CallTimeout = 7\n", "LockTimeout = 0\n", "ConnectTimeout = 5\n", "StrictXml = no\n",
        "DecimalSeparator = \" \"\n", "LogFile = calls.log\n", "Password=***\nlc_ctype=UTF8\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddInCopy copy;
    std::string written;
    if (c.settings) {
      written = fbtest::WithRunClientInterface(*c.settings);
      WriteText(copy.Beside(), written);
    }
    Session component(copy.Load());
    const std::optional<std::string> report = component.Property(u"Отчет");
    ASSERT_TRUE(report);
    EXPECT_EQ(component.Property(u"Report"), report);
    EXPECT_THAT(*report, ::testing::StartsWith("RediReraDivu " RRD_VERSION "\n"));
    if (c.settings) {
      EXPECT_THAT(*report, HasSubstr("Settings file: " + copy.Beside() + "\n"));
    }
    for (const std::string& line : c.holds) EXPECT_THAT(*report, HasSubstr(line));
    EXPECT_THAT(*report, HasSubstr(ExpectedPath(written)));
    EXPECT_THAT(*report, Not(HasSubstr(password)));
    EXPECT_THAT(*report, Not(HasSubstr("Settings error")));
    // The client as the system loaded it, with its own version text.
    const std::regex client("Client library: (/[^ \n]+) \\(([^)\n]*Firebird[^)\n]*)\\)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*report, m, client)) << *report;
    EXPECT_TRUE(std::filesystem::exists(m[1].str())) << m[1];
  }
}

// A report names a settings error and a client library that cannot load.
TEST(ReportTest, NamesTheSettingsErrorAndTheLoadFailure) {
  AddInCopy copy(RRD_ADDIN_PATH, "ClientLibrary = libnope.so\nStrictXml = maybe\n");
  Session component(copy.Get());
  const std::string report = component.Property(u"Report").value_or("<failed>");
  EXPECT_THAT(report, HasSubstr("Settings error: Settings file \"" + copy.Beside() +
                                "\", line "));
  EXPECT_THAT(report, HasSubstr("StrictXml must be yes or no\n"));
  EXPECT_THAT(report, HasSubstr("Client library: not loaded: InterBase library gds32.dll not found"));
  EXPECT_THAT(report, HasSubstr("Tried \"libnope.so\": libnope.so: cannot open shared object file"));
}

// One log for 8 threads of 50 calls each, half of them failing on a value
// the server quotes back: 400 whole lines, each read back field by field,
// none holding the password or a value.
TEST(CallLogTest, ManyThreadsWriteWholeLinesWithoutSecrets) {
  FBTEST_REQUIRE_SERVER();
  const auto db = fbtest::TestDatabase::Create(Where::kServer);
  TempDir dir("log");
  const std::string log = dir.File("calls.log");
  AddInCopy copy(RRD_ADDIN_PATH, "LogFile = " + log + "\n");
  const std::string lines = JoinLines(db.Params(), "\n");
  std::string password;
  for (const std::string& line : db.Params())
    if (line.starts_with("password=")) password = line.substr(9);
  ASSERT_FALSE(password.empty());
  constexpr int kThreads = 8, kCalls = 50;
  const std::string good = "SELECT CAST(:V AS VARCHAR(40)) AS V FROM RDB$DATABASE";
  const std::string bad = "SELECT CAST(:V AS INTEGER) AS V FROM RDB$DATABASE";
  std::vector<std::string> values;
  for (int t = 0; t < kThreads; ++t) values.push_back(Secret("value"));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Session component(copy.Get());
      std::string out = std::to_string(t);
      out.append(".xml");
      out = dir.File(out);
      Params value;
      value.Wide(Utf8ToUtf16(values[t]));
      if (!component.SetParameter(u"V", value)) ++wrong;
      for (int i = 0; i < kCalls; ++i) {
        const bool ok = i % 2 == 0;
        const bool result =
            component.Execute(db.Name(), ok ? good : bad,
                              out, lines);
        if (result != ok) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(wrong.load(), 0);

  const std::string text = FileText(log);
  ASSERT_TRUE(text.ends_with("\n"));
  std::istringstream in(text);
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4})");
  const std::regex number(R"(\d+)");
  int count = 0, trues = 0;
  for (std::string line; std::getline(in, line); ++count) {
    SCOPED_TRACE(line);
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    ASSERT_EQ(f.size(), 10u);
    EXPECT_TRUE(std::regex_match(f[0], time));
    EXPECT_EQ(f[1], std::to_string(::getpid()));
    for (int i : {2, 5, 6, 7}) EXPECT_TRUE(std::regex_match(f[i], number)) << i;
    EXPECT_EQ(f[3], db.Name());
    ASSERT_TRUE(f[4] == "True" || f[4] == "False");
    const bool ok = f[4] == "True";
    trues += ok;
    EXPECT_EQ(f[5], ok ? "1" : "0");
    EXPECT_EQ(f[6], "0");
    EXPECT_EQ(f[8], ok ? good : bad);
    if (ok) {
      EXPECT_EQ(f[9], "");
    } else {
      EXPECT_THAT(f[9], HasSubstr("conversion error from string \"***\""));
    }
    EXPECT_THAT(line, Not(HasSubstr(password)));
    for (const std::string& v : values) EXPECT_THAT(line, Not(HasSubstr(v)));
  }
  EXPECT_EQ(count, kThreads * kCalls);
  EXPECT_EQ(trues, kThreads * kCalls / 2);
}

// A log that cannot be written changes no call: the same results and
// messages as without a log; the report says why it failed.
TEST(CallLogTest, ALogThatCannotBeWrittenChangesNoCall) {
  FBTEST_REQUIRE_SERVER();
  const auto db = fbtest::TestDatabase::Create(Where::kServer);
  TempDir dir("nolog");
  const std::string lines = JoinLines(db.Params(), "\n");
  const std::string log = dir.File("missing/calls.log");
  AddInCopy logged(RRD_ADDIN_PATH, "LogFile = " + log + "\n");
  AddInCopy plain(RRD_ADDIN_PATH, "");
  Session withLog(logged.Get());
  Session without(plain.Get());
  const std::pair<std::string, bool> calls[] = {
      {"SELECT 1 AS N FROM RDB$DATABASE", true},
      {"SELECT * FROM NO_SUCH_TABLE", false},
  };
  for (const auto& [sql, ok] : calls) {
    SCOPED_TRACE(sql);
    Params a, b;
    a.Narrow(db.Name()).Narrow(sql).Narrow(dir.File("a.xml")).Narrow(lines);
    b.Narrow(db.Name()).Narrow(sql).Narrow(dir.File("b.xml")).Narrow(lines);
    EXPECT_EQ(withLog.Call(a), ok);
    EXPECT_EQ(without.Call(b), ok);
    EXPECT_EQ(withLog.Messages(), without.Messages());
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  const std::string report = withLog.Property(u"Report").value_or("");
  EXPECT_TRUE(std::regex_search(
      report, std::regex("Call log: last write failed at \\d{4}-\\d\\d-\\d\\dT[^ ]+: \"" + log +
                         "\": No such file or directory\n")))
      << report;
}

// A call still running after a second shows its progress in the host's
// status line, from the host's own thread, and clears it once at the end;
// a quick call leaves the status line alone.
TEST(StatusLineTest, ALongCallShowsItsProgressOnTheHostsThread) {
  FBTEST_REQUIRE_SERVER();
  const auto db = fbtest::TestDatabase::Create(Where::kServer);
  TempDir dir("status");
  AddInCopy copy(RRD_ADDIN_PATH, "");
  Session component(copy.Get());
  const std::string lines = JoinLines(db.Params(), "\n");
  // A row every 10 ms for 3 seconds: the engine spins between them.
  const std::string slow =
      "EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE T TIMESTAMP; DECLARE E INTEGER = 0; BEGIN "
      "T = CAST('NOW' AS TIMESTAMP); N = 0; WHILE (E < 3000) DO BEGIN "
      "E = DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)); "
      "IF (E >= N * 10) THEN BEGIN N = N + 1; SUSPEND; END END END";
  ASSERT_TRUE(component.Execute(db.Name(), slow, dir.File("slow.xml"), lines)) << component.Message();
  const auto calls = component.connection.StatusCalls();
  ASSERT_GE(calls.size(), 4u);
  const std::regex line(R"(RediReraDivu: \d+ rows, \d+ MB)");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[i].reset, i + 1 == calls.size());
    if (!calls[i].reset) {
      EXPECT_TRUE(std::regex_match(Utf16ToUtf8(calls[i].text), line));
    }
  }
  // Twice a second at most, from the first second on.
  EXPECT_LE(calls.size(), 1u + 2 * 3);

  ASSERT_TRUE(component.Execute(db.Name(), "SELECT 1 AS N FROM RDB$DATABASE", dir.File("quick.xml"),
                                lines));
  EXPECT_TRUE(component.connection.StatusCalls().empty());
}

}  // namespace
