// Inputs a careless or hostile host may pass: every value type in every
// parameter, strings with NULs or garbage behind a zero length, huge texts,
// names that lead nowhere, outputs that cannot be written, too few
// parameters, numbers outside the registry. None crashes, none leaks host
// memory, and each failing call reports exactly one clear message.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harden/harden_support.h"

namespace {

using namespace harden;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kSelect = "SELECT 1 AS ONE FROM RDB$DATABASE";

// An address nothing may read through.
template <typename T>
T* Garbage() {
  return reinterpret_cast<T*>(std::uintptr_t{0x10});
}

// A file nobody may write, root included, for the life of the object.
class ImmutableFile {
 public:
  ImmutableFile(std::string path, std::string_view content) : path_(std::move(path)) {
    WriteText(path_, content);
    ok_ = SetImmutable(path_, true);
  }
  ~ImmutableFile() {
    if (ok_) SetImmutable(path_, false);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    if (!db) db.emplace(fbtest::TestDatabase::Create(fbtest::Where::kServer));
    if (!addIn) addIn.emplace(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
    session.emplace(addIn->Get());
    base = OtherUsers(*db);
  }

  void TearDown() override {
    if (!session) return;
    EXPECT_EQ(session->memory.Report(), "") << "host memory must be given back exactly once";
    EXPECT_THAT(session->connection.OtherCalls(), IsEmpty());
    session.reset();
    if (db) {
      EXPECT_EQ(OtherUsers(*db), base) << "an attachment or a transaction was left behind";
    }
  }

  static void TearDownTestSuite() {
    addIn.reset();
    db.reset();
  }

  std::string Params4() const { return JoinLines(db->Params()); }

  static inline std::optional<fbtest::TestDatabase> db;
  static inline std::optional<AddInCopy> addIn;
  std::optional<Session> session;
  Leftovers base;
};

enum class Outcome { kTrue, kMessage };

struct Case {
  std::string name;
  // Builds the parameters; `out` is a fresh output path in a temp directory.
  std::function<Params(const HostileInput&, const std::string& db, const std::string& out,
                       const std::string& params)>
      make;
  Outcome outcome;
  // For kMessage: what the one message must be like.
  ::testing::Matcher<std::string> message = ::testing::_;
  long count = -1;  // parameters passed; -1: all that were made
};

Params Four(const std::string& a, const std::string& b, const std::string& c,
            const std::string& d) {
  Params p;
  p.Narrow(a).Narrow(b).Narrow(c).Narrow(d);
  return p;
}

tVariant WideRecord(char16_t* text, std::uint32_t length) {
  tVariant v = EmptyVariant();
  v.wstr.pwstrVal = text;
  v.wstr.wstrLen = length;
  v.vt = VTYPE_PWSTR;
  return v;
}

// A parameter of each non-string type in position `which`, the rest good.
std::vector<Case> TypeCases() {
  std::vector<Case> cases;
  struct Kind {
    const char* name;
    std::function<void(Params&)> add;
  };
  const std::vector<Kind> kinds = {
      {"integer", [](Params& p) { p.Int(42); }},
      {"boolean", [](Params& p) { p.Bool(true); }},
      {"blob", [](Params& p) { p.Blob("SELECT"); }},
      {"empty", [](Params& p) { p.Empty(); }},
      {"wide of length 0 at a garbage address",
       [](Params& p) { p.Raw(WideRecord(Garbage<char16_t>(), 0)); }},
  };
  const char* positions[] = {"database", "statement", "output", "parameters"};
  for (int which = 0; which < 4; ++which) {
    for (const Kind& k : kinds) {
      Case c;
      c.name = std::string(positions[which]) + " as " + k.name;
      c.make = [which, add = k.add](const HostileInput&, const std::string& db,
                                    const std::string& out, const std::string& params) {
        const std::string values[] = {db, kSelect, out, params};
        Params p;
        for (int i = 0; i < 4; ++i) {
          if (i == which)
            add(p);
          else
            p.Narrow(values[i]);
        }
        return p;
      };
      switch (which) {
        case 0:
          c.outcome = Outcome::kMessage;
          c.message = "Database name is missing";
          break;
        case 1:
          c.outcome = Outcome::kMessage;
          c.message = "Empty SQL Statement";
          break;
        case 2:
          c.outcome = Outcome::kMessage;
          c.message = "The output file name is empty";
          break;
        default:
          // No parameter lines: the defaults of the settings file log in.
          c.outcome = Outcome::kTrue;
      }
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::vector<Case> TextCases() {
  std::vector<Case> cases;
  // A zero character is refused, not cut at: nothing after it would reach
  // the server. Positions count in the caller's string.
  cases.push_back({"database name with a NUL and junk after it",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db + std::string("\0junk", 5), kSelect, out, params);
                   },
                   Outcome::kMessage, StartsWith("The database name contains a zero character at position ")});
  cases.push_back({"wide database name with U+0000 and junk after it",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     Params p;
                     p.Wide(Utf8ToUtf16(db) + std::u16string(u"\0junk", 5));
                     p.Narrow(kSelect).Narrow(out).Narrow(params);
                     return p;
                   },
                   Outcome::kMessage, StartsWith("The database name contains a zero character at position ")});
  // A zero that trimming removes is no part of the text.
  cases.push_back({"statement with a NUL at its end",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db, kSelect + std::string(" \0", 2), out, params);
                   },
                   Outcome::kTrue});
  cases.push_back({"every parameter as a wide string",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     Params p;
                     p.Wide(Utf8ToUtf16(db)).Wide(Utf8ToUtf16(kSelect)).Wide(Utf8ToUtf16(out));
                     p.Wide(Utf8ToUtf16(params));
                     return p;
                   },
                   Outcome::kTrue});
  cases.push_back({"statement of 1 MB, most of it a comment",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     const std::string sql = "SELECT 1 /*" + std::string(1 << 20, 'c') +
                                             "*/ FROM RDB$DATABASE";
                     return Four(db, sql, out, params);
                   },
                   Outcome::kTrue});
  cases.push_back({"statement of 1 MB, most of it a string literal",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     const std::string sql =
                         "SELECT '" + std::string(1 << 20, 's') + "' FROM RDB$DATABASE";
                     return Four(db, sql, out, params);
                   },
                   Outcome::kMessage, Not(HasSubstr(std::string(200, 's')))});
  cases.push_back({"parameter line of 100 KB",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db, kSelect, out,
                                 params + "lc_messages=" + std::string(100 * 1024, 'm'));
                   },
                   Outcome::kMessage, Not(HasSubstr(std::string(200, 'm')))});
  cases.push_back({"password of 300 bytes",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string&) {
                     return Four(db, kSelect, out,
                                 "user_name=SYSDBA\r\npassword=" + std::string(300, 'P'));
                   },
                   Outcome::kMessage, Not(HasSubstr("PPPPPPPP"))});
  cases.push_back({"password_enc of 300 bytes",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string&) {
                     return Four(db, kSelect, out,
                                 "user_name=SYSDBA\r\npassword_enc=" + std::string(300, 'E'));
                   },
                   Outcome::kMessage, Not(HasSubstr("EEEEEEEE"))});
  cases.push_back({"wrong password",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string&) {
                     return Four(db, kSelect, out, "user_name=SYSDBA\r\npassword=Wr0ngSecret");
                   },
                   Outcome::kMessage,
                   ::testing::AllOf(StartsWith("Your user name and password are not defined"),
                                    Not(HasSubstr("Wr0ngSecret")))});
  cases.push_back({"database name with .. leading to no database",
                   [](const HostileInput&, const std::string&, const std::string& out,
                      const std::string& params) {
                     const fs::path dir = fs::path(out).parent_path();
                     const std::string name = fbtest::ServerName(
                         (dir / ".." / dir.filename() / "nothing.fdb").string());
                     return Four(name, kSelect, out, params);
                   },
                   Outcome::kMessage, StartsWith("I/O error during \"open\" operation for file")});
  cases.push_back({"database name of a file that is no database",
                   [](const HostileInput&, const std::string&, const std::string& out,
                      const std::string& params) {
                     const std::string notDb = fs::path(out).parent_path() / "not-a-database.fdb";
                     WriteText(notDb, std::string(8192, 'n'));
                     return Four(fbtest::ServerName(notDb), kSelect, out, params);
                   },
                   Outcome::kMessage, Not(IsEmpty())});
  cases.push_back({"database name of 40,000 bytes",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db + std::string(40000, 'n'), kSelect, out, params);
                   },
                   Outcome::kMessage, "Database name is longer than 32767 bytes"});
  cases.push_back({"database name of 5,000 bytes",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db + std::string(5000, 'n'), kSelect, out, params);
                   },
                   Outcome::kMessage, Not(IsEmpty())});
  cases.push_back({"output is a directory",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     fs::create_directory(out);
                     return Four(db, kSelect, out, params);
                   },
                   Outcome::kMessage, StartsWith("Cannot create file \"")});
  cases.push_back({"output to /dev/full",
                   [](const HostileInput&, const std::string& db, const std::string&,
                      const std::string& params) { return Four(db, kSelect, "/dev/full", params); },
                   // A device is written in place, after the commit.
                   Outcome::kMessage, "The changes were committed, but the file \"/dev/full\" "
                                      "could not be replaced. No space left on device"});
  cases.push_back({"output path of 5,000 characters",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     std::string path = fs::path(out).parent_path().string();
                     while (path.size() < 5000) path += "/" + std::string(200, 'd');
                     return Four(db, kSelect, path.substr(0, 5000), params);
                   },
                   Outcome::kMessage, StartsWith("Cannot create file \"")});
  cases.push_back({"output in a directory that does not exist",
                   [](const HostileInput&, const std::string& db, const std::string& out,
                      const std::string& params) {
                     return Four(db, kSelect, out + ".d/result.xml", params);
                   },
                   Outcome::kMessage, StartsWith("Cannot create file \"")});
  return cases;
}

std::vector<Case> CountCases() {
  auto full = [](const HostileInput&, const std::string& db, const std::string& out,
                 const std::string& params) { return Four(db, kSelect, out, params); };
  return {
      // The output file name is checked before anything is sent.
      {"no parameters", full, Outcome::kMessage, "The output file name is empty", 0},
      {"only the database", full, Outcome::kMessage, "The output file name is empty", 1},
      {"no output file", full, Outcome::kMessage, "The output file name is empty", 2},
      // Without the fourth parameter the defaults of the settings file log in.
      {"no connection parameters", full, Outcome::kTrue, ::testing::_, 3},
  };
}

void RunCases(HostileInput& fixture, Session& session, const std::vector<Case>& cases,
              const std::string& db, const std::string& params) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("hostile");
    const std::string out = dir.File("out.xml");
    Params p = c.make(fixture, db, out, params);
    const bool ok = session.Execute(p, c.count);
    const std::vector<std::string> messages = session.Messages();
    if (c.outcome == Outcome::kTrue) {
      EXPECT_TRUE(ok) << ::testing::PrintToString(messages);
      EXPECT_THAT(messages, IsEmpty());
      EXPECT_TRUE(session.lastResultBool);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_THAT(messages, ElementsAre(c.message));
      EXPECT_EQ(session.lastResultVt, VTYPE_EMPTY) << "a failed call writes no result";
      EXPECT_FALSE(fs::is_regular_file(out)) << "a failed call wrote its file";
    }
    EXPECT_EQ(session.memory.Report(), "");
  }
}

TEST_F(HostileInput, ParametersOfEveryType) {
  RunCases(*this, *session, TypeCases(), db->Name(), Params4());
}

TEST_F(HostileInput, TextsNamesAndOutputs) {
  RunCases(*this, *session, TextCases(), db->Name(), Params4());
}

TEST_F(HostileInput, FewerParametersThanRegistered) {
  RunCases(*this, *session, CountCases(), db->Name(), Params4());
}

TEST_F(HostileInput, OutputToAFileNobodyMayWrite) {
  TempDir dir("immutable");
  ImmutableFile file(dir.File("locked.xml"), "locked bytes\n");
  if (!file.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (no CAP_LINUX_IMMUTABLE "
                                  "or a file system without it); as root, permissions alone "
                                  "do not stop a write";
  ASSERT_FALSE(::access(file.path().c_str(), W_OK) == 0 && [&] {
    const int fd = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }()) << "the file must really refuse writing";
  EXPECT_FALSE(session->Execute(db->Name(), kSelect, file.path(), Params4()));
  // Only the rename after the commit meets the flag.
  EXPECT_THAT(session->Messages(),
              ElementsAre("The changes were committed, but the file \"" + file.path() +
                          "\" could not be replaced. Operation not permitted"));
  EXPECT_EQ(ReadText(file.path()), std::optional<std::string>("locked bytes\n"));
}

TEST_F(HostileInput, NumbersOutsideTheRegistry) {
  ILanguageExtenderBase& lang = session->Lang();
  Params p = Four(db->Name(), kSelect, "unused.xml", Params4());
  for (long n : {-1L, 1L, 2L, 1000L, LONG_MAX, LONG_MIN}) {
    SCOPED_TRACE(n);
    tVariant result = EmptyVariant();
    EXPECT_FALSE(lang.CallAsFunc(n, &result, p.Data(), p.Count()));
    EXPECT_FALSE(lang.CallAsProc(n, p.Data(), p.Count()));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);
    EXPECT_EQ(lang.GetNParams(n), 0);
    EXPECT_FALSE(lang.HasRetVal(n));
    EXPECT_EQ(lang.GetMethodName(n, 0), nullptr);
    EXPECT_EQ(lang.GetMethodName(n, 1), nullptr);
    tVariant def = BoolVariant(true);
    EXPECT_FALSE(lang.GetParamDefValue(n, 0, &def));
    EXPECT_FALSE(lang.GetParamDefValue(0, n, &def));
    EXPECT_EQ(def.vt, VTYPE_BOOL) << "a refused default leaves the value alone";
    // The class has no properties: every number is outside.
    EXPECT_EQ(lang.GetPropName(n, 0), nullptr);
    tVariant value = EmptyVariant();
    EXPECT_FALSE(lang.GetPropVal(n, &value));
    EXPECT_FALSE(lang.SetPropVal(n, &value));
    EXPECT_FALSE(lang.IsPropReadable(n));
    EXPECT_FALSE(lang.IsPropWritable(n));
  }
  EXPECT_EQ(lang.GetPropName(0, 0), nullptr);
  EXPECT_EQ(lang.FindProp(nullptr), -1);
  EXPECT_EQ(lang.FindMethod(nullptr), -1);
  EXPECT_EQ(lang.FindMethod(u""), -1);
  // None of these is a failed method call: nothing is reported.
  EXPECT_THAT(session->connection.Errors(), IsEmpty());
}

TEST_F(HostileInput, NullResultOrParameterArray) {
  ILanguageExtenderBase& lang = session->Lang();
  Params p = Four(db->Name(), kSelect, "unused.xml", Params4());
  EXPECT_FALSE(lang.CallAsFunc(0, nullptr, p.Data(), p.Count()));
  EXPECT_THAT(session->connection.Errors(), IsEmpty());
  tVariant result = EmptyVariant();
  // A null array holds no parameters, whatever the count says.
  EXPECT_FALSE(lang.CallAsFunc(0, &result, nullptr, 4));
  ASSERT_EQ(session->connection.Errors().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(session->connection.Errors()[0].description), "The output file name is empty");
}

TEST_F(HostileInput, FunctionCalledAsAProcedure) {
  TempDir dir("proc");
  Params p = Four(db->Name(), kSelect, dir.File("out.xml"), Params4());
  session->connection.Clear();
  EXPECT_TRUE(session->Lang().CallAsProc(0, p.Data(), p.Count()));
  EXPECT_THAT(session->connection.Errors(), IsEmpty());
  EXPECT_TRUE(fs::is_regular_file(dir.File("out.xml")));
  Params bad = Four("", kSelect, dir.File("out2.xml"), Params4());
  EXPECT_FALSE(session->Lang().CallAsProc(0, bad.Data(), bad.Count()));
  ASSERT_EQ(session->connection.Errors().size(), 1u);
}

}  // namespace

namespace {

using namespace harden;

// The host breaking its own order: calls before Init and setMemManager,
// exports asked with nulls. Nothing crashes; a failing call has nobody to
// tell and only answers False.
TEST(HostileHost, ObjectUsedBeforeInit) {
  FBTEST_REQUIRE_SERVER();
  fbtest::TestDatabase db = fbtest::TestDatabase::Create(fbtest::Where::kServer);
  AddInCopy addIn(RRD_ADDIN_PATH, SettingsWithClient("libfbclient.so.2"));
  TempDir dir("noinit");
  {
    ComponentObject object(addIn.Get(), u"TRediReraDivu");
    ILanguageExtenderBase& lang = object.Language();
    WCHAR_T* name = reinterpret_cast<WCHAR_T*>(std::uintptr_t{0x10});
    EXPECT_TRUE(lang.RegisterExtensionAs(&name));
    EXPECT_EQ(name, nullptr) << "no memory manager: no name";
    EXPECT_EQ(lang.GetMethodName(0, 0), nullptr);

    Params bad;
    bad.Narrow("").Narrow("SELECT 1 FROM RDB$DATABASE").Narrow(dir.File("a.xml"));
    tVariant result = EmptyVariant();
    EXPECT_FALSE(lang.CallAsFunc(0, &result, bad.Data(), bad.Count()));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);

    Params good;
    good.Narrow(db.Name()).Narrow("SELECT 1 AS ONE FROM RDB$DATABASE").Narrow(dir.File("b.xml"));
    good.Narrow(JoinLines(db.Params()));
    EXPECT_TRUE(lang.CallAsFunc(0, &result, good.Data(), good.Count()));
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_TRUE(fs::is_regular_file(dir.File("b.xml")));
    EXPECT_EQ(object.Destroy(), 0);
  }
  void* object = reinterpret_cast<void*>(std::uintptr_t{0x10});
  EXPECT_EQ(addIn.Get().GetClassObject(nullptr, &object), 0);
  EXPECT_EQ(addIn.Get().GetClassObject(u"TRediReraDivu", nullptr), 0);
  void* none = nullptr;
  EXPECT_EQ(addIn.Get().DestroyObject(nullptr), 0);
  EXPECT_EQ(addIn.Get().DestroyObject(&none), 0);
}

}  // namespace
