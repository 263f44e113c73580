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

class HostileInput : public ServerSuite<HostileInput> {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    Prepare();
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

  std::string Params4() const { return JoinLines(db->Params()); }

  std::optional<Session> session;
  Leftovers base;
};

Params Four(const std::string& a, const std::string& b, const std::string& c,
            const std::string& d) {
  Params p;
  p.Narrow(a).Narrow(b).Narrow(c).Narrow(d);
  return p;
}

enum class Outcome { kTrue, kMessage };
// How the four texts are passed.
enum class Form { kNarrow, kWideDatabase, kWide };
// A value of another type in place of one text.
enum class Odd { kNone, kInteger, kBoolean, kBlob, kEmpty, kWideAtGarbage };
// What is made on disk before the call.
enum class Before { kNothing, kOutputIsADirectory, kFileThatIsNoDatabase };

// One call. In the texts {db}, {params}, {out}, {dir}, {dirname} and
// {server} stand for the test database, its login lines, a fresh output
// path, its directory, that directory's last name and the server's prefix
// of a database name.
struct Row {
  std::string what;
  std::string database = "{db}";
  std::string statement = kSelect;
  std::string output = "{out}";
  std::string params = "{params}";
  Outcome outcome = Outcome::kTrue;
  // For kMessage: what the one message must be like.
  ::testing::Matcher<std::string> message = ::testing::_;
  long count = -1;  // parameters passed; -1: all four
  Form form = Form::kNarrow;
  int oddAt = -1;  // the parameter replaced by `odd`
  Odd odd = Odd::kNone;
  Before before = Before::kNothing;
  std::size_t outputLength = std::string::npos;  // the output text cut to this
};

tVariant WideRecord(char16_t* text, std::uint32_t length) {
  tVariant v = EmptyVariant();
  v.wstr.pwstrVal = text;
  v.wstr.wstrLen = length;
  v.vt = VTYPE_PWSTR;
  return v;
}

void AddOdd(Params& p, Odd odd) {
  switch (odd) {
    case Odd::kInteger: p.Int(42); break;
    case Odd::kBoolean: p.Bool(true); break;
    case Odd::kBlob: p.Blob("SELECT"); break;
    case Odd::kEmpty: p.Empty(); break;
    case Odd::kWideAtGarbage: p.Raw(WideRecord(Garbage<char16_t>(), 0)); break;
    case Odd::kNone: break;
  }
}

std::string Expand(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values)
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  return text;
}

// The row's parameters, with what it needs on disk made.
Params Make(const Row& r, const std::string& db, const std::string& params, const std::string& out) {
  const fs::path dir = fs::path(out).parent_path();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"{db}", db}, {"{params}", params}, {"{out}", out}, {"{dir}", dir.string()},
      {"{dirname}", dir.filename().string()}, {"{server}", fbtest::ServerName("")}};
  const std::string texts[] = {Expand(r.database, values), Expand(r.statement, values),
                               Expand(r.output, values).substr(0, r.outputLength),
                               Expand(r.params, values)};
  if (r.before == Before::kOutputIsADirectory) fs::create_directory(out);
  if (r.before == Before::kFileThatIsNoDatabase)
    WriteText((dir / "not-a-database.fdb").string(), std::string(8192, 'n'));
  Params p;
  for (int i = 0; i < 4; ++i) {
    if (i == r.oddAt)
      AddOdd(p, r.odd);
    else if (r.form == Form::kWide || (r.form == Form::kWideDatabase && i == 0))
      p.Wide(Utf8ToUtf16(texts[i]));
    else
      p.Narrow(texts[i]);
  }
  return p;
}

// A parameter of each non-string type in each position, the rest good.
std::vector<Row> TypeRows() {
  const struct {
    const char* name;
    Odd odd;
  } kinds[] = {{"integer", Odd::kInteger},
               {"boolean", Odd::kBoolean},
               {"blob", Odd::kBlob},
               {"empty", Odd::kEmpty},
               {"wide of length 0 at a garbage address", Odd::kWideAtGarbage}};
  const struct {
    const char* name;
    Outcome outcome;
    const char* message;
  } positions[] = {{"database", Outcome::kMessage, "Database name is missing"},
                   {"statement", Outcome::kMessage, "Empty SQL Statement"},
                   {"output", Outcome::kMessage, "The output file name is empty"},
                   // No parameter lines: the defaults of the settings file log in.
                   {"parameters", Outcome::kTrue, nullptr}};
  std::vector<Row> rows;
  for (int which = 0; which < 4; ++which) {
    for (const auto& k : kinds) {
      Row r{.what = std::string(positions[which].name) + " as " + k.name,
            .outcome = positions[which].outcome,
            .oddAt = which,
            .odd = k.odd};
      if (positions[which].message) r.message = positions[which].message;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

std::vector<Row> TextRows() {
  std::string deepDirectories;
  for (int i = 0; i < 25; ++i) deepDirectories += "/" + std::string(200, 'd');
  return {
      // A zero character is refused, not cut at: nothing after it would
      // reach the server. Positions count in the caller's string.
      {.what = "database name with a NUL and junk after it",
       .database = "{db}" + std::string("\0junk", 5),
       .outcome = Outcome::kMessage,
       .message = StartsWith("The database name contains a zero character at position ")},
      {.what = "wide database name with U+0000 and junk after it",
       .database = "{db}" + std::string("\0junk", 5),
       .outcome = Outcome::kMessage,
       .message = StartsWith("The database name contains a zero character at position "),
       .form = Form::kWideDatabase},
      // A zero that trimming removes is no part of the text.
      {.what = "statement with a NUL at its end", .statement = kSelect + std::string(" \0", 2)},
      {.what = "every parameter as a wide string", .form = Form::kWide},
      {.what = "statement of 1 MB, most of it a comment",
       .statement = "SELECT 1 /*" + std::string(1 << 20, 'c') + "*/ FROM RDB$DATABASE"},
      {.what = "statement of 1 MB, most of it a string literal",
       .statement = "SELECT '" + std::string(1 << 20, 's') + "' FROM RDB$DATABASE",
       .outcome = Outcome::kMessage,
       .message = Not(HasSubstr(std::string(200, 's')))},
      {.what = "parameter line of 100 KB",
       .params = "{params}lc_messages=" + std::string(100 * 1024, 'm'),
       .outcome = Outcome::kMessage,
       .message = Not(HasSubstr(std::string(200, 'm')))},
      {.what = "password of 300 bytes",
       .params = "user_name=SYSDBA\r\npassword=" + std::string(300, 'P'),
       .outcome = Outcome::kMessage,
       .message = Not(HasSubstr("PPPPPPPP"))},
      {.what = "password_enc of 300 bytes",
       .params = "user_name=SYSDBA\r\npassword_enc=" + std::string(300, 'E'),
       .outcome = Outcome::kMessage,
       .message = Not(HasSubstr("EEEEEEEE"))},
      {.what = "wrong password",
       .params = "user_name=SYSDBA\r\npassword=Wr0ngSecret",
       .outcome = Outcome::kMessage,
       .message = ::testing::AllOf(StartsWith("Your user name and password are not defined"),
                                   Not(HasSubstr("Wr0ngSecret")))},
      {.what = "database name with .. leading to no database",
       .database = "{server}{dir}/../{dirname}/nothing.fdb",
       .outcome = Outcome::kMessage,
       .message = StartsWith("I/O error during \"open\" operation for file")},
      {.what = "database name of a file that is no database",
       .database = "{server}{dir}/not-a-database.fdb",
       .outcome = Outcome::kMessage,
       .message = Not(IsEmpty()),
       .before = Before::kFileThatIsNoDatabase},
      {.what = "database name of 40,000 bytes",
       .database = "{db}" + std::string(40000, 'n'),
       .outcome = Outcome::kMessage,
       .message = "Database name is longer than 32767 bytes"},
      {.what = "database name of 5,000 bytes",
       .database = "{db}" + std::string(5000, 'n'),
       .outcome = Outcome::kMessage,
       .message = Not(IsEmpty())},
      {.what = "output is a directory",
       .outcome = Outcome::kMessage,
       .message = StartsWith("Cannot create file \""),
       .before = Before::kOutputIsADirectory},
      // A device is written in place, after the commit.
      {.what = "output to /dev/full",
       .output = "/dev/full",
       .outcome = Outcome::kMessage,
       .message = "The changes were committed, but the file \"/dev/full\" could not be replaced. "
                  "No space left on device"},
      {.what = "output path of 5,000 characters",
       .output = "{dir}" + deepDirectories,
       .outcome = Outcome::kMessage,
       .message = StartsWith("Cannot create file \""),
       .outputLength = 5000},
      {.what = "output in a directory that does not exist",
       .output = "{out}.d/result.xml",
       .outcome = Outcome::kMessage,
       .message = StartsWith("Cannot create file \"")},
  };
}

std::vector<Row> CountRows() {
  return {
      // The output file name is checked before anything is sent.
      {.what = "no parameters", .outcome = Outcome::kMessage, .message = "The output file name is empty", .count = 0},
      {.what = "only the database", .outcome = Outcome::kMessage, .message = "The output file name is empty", .count = 1},
      {.what = "no output file", .outcome = Outcome::kMessage, .message = "The output file name is empty", .count = 2},
      // Without the fourth parameter the defaults of the settings file log in.
      {.what = "no connection parameters", .count = 3},
  };
}

void RunRows(Session& session, const std::vector<Row>& rows, const std::string& db,
             const std::string& params) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir dir("hostile");
    const std::string out = dir.File("out.xml");
    Params p = Make(r, db, params, out);
    const bool ok = session.Execute(p, r.count);
    const std::vector<std::string> messages = session.Messages();
    if (r.outcome == Outcome::kTrue) {
      EXPECT_TRUE(ok) << ::testing::PrintToString(messages);
      EXPECT_THAT(messages, IsEmpty());
      EXPECT_TRUE(session.lastResultBool);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_THAT(messages, ElementsAre(r.message));
      EXPECT_EQ(session.lastResultVt, VTYPE_EMPTY) << "a failed call writes no result";
      EXPECT_FALSE(fs::is_regular_file(out)) << "a failed call wrote its file";
    }
    EXPECT_EQ(session.memory.Report(), "");
  }
}

TEST_F(HostileInput, ParametersOfEveryType) { RunRows(*session, TypeRows(), db->Name(), Params4()); }

TEST_F(HostileInput, TextsNamesAndOutputs) { RunRows(*session, TextRows(), db->Name(), Params4()); }

TEST_F(HostileInput, FewerParametersThanRegistered) {
  RunRows(*session, CountRows(), db->Name(), Params4());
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
  // The open for writing before the commit meets the flag.
  EXPECT_THAT(session->Messages(), ElementsAre("Cannot create file \"" + file.path() +
                                               "\". Operation not permitted"));
  EXPECT_EQ(ReadText(file.path()), std::optional<std::string>("locked bytes\n"));
}

TEST_F(HostileInput, NumbersOutsideTheRegistry) {
  ILanguageExtenderBase& lang = session->Lang();
  Params p = Four(db->Name(), kSelect, "unused.xml", Params4());
  // Three methods, 0 to 2, and four properties, 0 to 3.
  for (long n : {-1L, 4L, 1000L, LONG_MAX, LONG_MIN}) {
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
    EXPECT_EQ(lang.GetPropName(n, 0), nullptr);
    tVariant value = EmptyVariant();
    EXPECT_FALSE(lang.GetPropVal(n, &value));
    EXPECT_FALSE(lang.SetPropVal(n, &value));
    EXPECT_FALSE(lang.IsPropReadable(n));
    EXPECT_FALSE(lang.IsPropWritable(n));
  }
  tVariant result = EmptyVariant();
  EXPECT_FALSE(lang.CallAsFunc(3, &result, p.Data(), p.Count()));
  EXPECT_FALSE(lang.CallAsProc(3, p.Data(), p.Count()));
  EXPECT_EQ(lang.GetMethodName(3, 0), nullptr);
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
