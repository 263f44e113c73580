// Targets written in place (a file with another hard link, one whose owner
// the caller cannot keep, a file mounted over the name, a directory that
// takes no temporary file): calls to one such file take turns, each leaving
// its whole document, and a name that another program points elsewhere
// between the check and the save gets the document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harden/harden_support.h"
#include "support/xml_reader.h"

namespace {

using namespace harden;
using ::testing::ElementsAre;

// An ON TRANSACTION COMMIT trigger that, for a call whose statement asks
// for it, updates a row the test may hold locked: that call's commit then
// waits until the test lets the row go, with the output file ready.
constexpr const char* kSetup =
    "CREATE TABLE L (ID INTEGER, V INTEGER);\n"
    "INSERT INTO L VALUES (1, 0);\n"
    "INSERT INTO L VALUES (2, 0);\n"
    "SET TERM ^ ;\n"
    "CREATE TRIGGER HOLD ON TRANSACTION COMMIT AS BEGIN\n"
    "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'HOLD') = '1') THEN UPDATE L SET V = V + 1 WHERE ID = 1;\n"
    "END^\n"
    "SET TERM ; ^\n"
    "COMMIT;\n";
constexpr const char* kHoldRow = "UPDATE L SET V = V WHERE ID = 1";

// `count` generated rows; `held`: the call's commit waits for the row lock.
std::string Rows(int count, bool held) {
  return "WITH RECURSIVE R(N) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 1000)\n"
         "SELECT FIRST " + std::to_string(count) + " A.N * 1000 + B.N AS ID, 'row ' || B.N AS T" +
         (held ? ", RDB$SET_CONTEXT('USER_TRANSACTION', 'HOLD', '1') AS H" : "") +
         " FROM R A CROSS JOIN R B ORDER BY 1";
}

// Whether some call holds the file for writing in place: the lock other
// calls wait for.
bool Held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Target {
  std::string name;            // what the calls are given
  std::string skip;            // why it cannot be made here
  std::function<void()> undo;  // before the directory goes
};

struct InPlaceKind {
  const char* label;
  Target (*make)(const fs::path& dir, const std::string& old);
  // The calls run under this: as a caller without the right to give a file away.
  std::vector<std::string> prefix;
  bool ownMounts = false;
};

void PrintTo(const InPlaceKind& k, std::ostream* os) { *os << k.label; }

Target Plain(const fs::path& dir, const std::string& old) {
  const std::string name = (dir / "out.xml").string();
  WriteText(name, old);
  return {name, "", nullptr};
}

const InPlaceKind kKinds[] = {
    {"HardLink",
     [](const fs::path& dir, const std::string& old) {
       Target t = Plain(dir, old);
       fs::create_hard_link(t.name, dir / "other-name.xml");
       return t;
     },
     {}},
    {"AnotherOwner",
     [](const fs::path& dir, const std::string& old) {
       // Owned by nobody, writable by all; the calls may not change owners.
       Target t = Plain(dir, old);
       if (::chown(t.name.c_str(), 65534, 65534) != 0 || ::chmod(t.name.c_str(), 0666) != 0)
         t.skip = std::string("cannot give the file away here: ") + std::strerror(errno);
       return t;
     },
     {"setpriv", "--bounding-set", "-chown", "--"}},
    {"BindMountedFile",
     [](const fs::path& dir, const std::string& old) {
       const std::string volume = (dir / "volume.xml").string(), name = (dir / "out.xml").string();
       WriteText(volume, old);
       WriteText(name, "under the mount\n");
       if (::mount(volume.c_str(), name.c_str(), nullptr, MS_BIND, nullptr) != 0)
         return Target{"", std::string("cannot bind-mount a file here: ") + std::strerror(errno), nullptr};
       return Target{name, "", [name] { ::umount(name.c_str()); }};
     },
     {},
     true},
    {"DirectoryWithoutTemporary",
     [](const fs::path& dir, const std::string& old) {
       Target t = Plain(dir, old);
       if (!SetImmutable(dir.string(), true)) t.skip = "the immutable flag cannot be set on a directory here";
       t.undo = [d = dir.string()] { SetImmutable(d, false); };
       return t;
     },
     {}},
};

class InPlaceCalls : public ServerSuite<InPlaceCalls> {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    Prepare(kSetup);
  }
  static std::string Params() { return JoinLines(db->Params()) + "lc_ctype=WIN1251\r\n"; }

  // rrd-query in a process of its own, under `prefix`.
  static fbtest::ProcessResult Call(const std::vector<std::string>& prefix, const std::string& sql,
                                    const std::string& out) {
    std::vector<std::string> argv = prefix;
    for (const std::string& a : {std::string(RRD_BINARY_DIR "/rrd-query"), db->Name(), sql, out, Params()})
      argv.push_back(a);
    return fbtest::Run(argv);
  }

  // The document of `sql`, from a call alone on a plain file.
  static std::string Reference(const std::string& sql) {
    TempDir dir("reference");
    const fbtest::ProcessResult run = Call({}, sql, dir.File("out.xml"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ReadText(dir.File("out.xml")).value_or("(none)");
  }
};

class InPlace : public InPlaceCalls, public ::testing::WithParamInterface<InPlaceKind> {};

// Call A holds the file from before its commit, which waits for a row the
// test holds; call B, started meanwhile, waits for A and saves after it.
// Both succeed, and the file is B's document whole.
TEST_P(InPlace, CallsToOneFileTakeTurns) {
  const InPlaceKind& k = GetParam();
  if (k.ownMounts && !InOwnMountNamespace("the file mounted over the name is not tried")) return;
  const std::string sqlA = Rows(3000, true), sqlB = Rows(120000, false);
  const std::string documentA = Reference(sqlA), documentB = Reference(sqlB);
  ASSERT_NE(documentA, documentB);

  TempDir dir("inplace");
  const Target t = k.make(dir.Path(), "the old file\n");
  const Undo undo(t.undo);
  if (!t.skip.empty()) GTEST_SKIP() << t.skip;
  struct stat before {};
  ASSERT_EQ(::stat(t.name.c_str(), &before), 0);

  std::optional<RowLock> row(std::in_place, *db, kHoldRow);
  fbtest::ProcessResult a, b;
  std::atomic<bool> bDone{false};
  std::thread callA([&] { a = Call(k.prefix, sqlA, t.name); });
  const bool aHolds = WaitUntil([&] { return Held(t.name); }, std::chrono::seconds(60));
  std::thread callB([&] {
    b = Call(k.prefix, sqlB, t.name);
    bDone = true;
  });
  // B has all it needs but the file, which A holds.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const bool bWaited = !bDone;
  row->Release();
  callA.join();
  callB.join();
  ASSERT_TRUE(aHolds) << "call A never held the file: " << a.output;
  EXPECT_TRUE(bWaited) << "call B saved while call A held the file";
  EXPECT_EQ(a.exitCode, 0) << a.output;
  EXPECT_EQ(b.exitCode, 0) << b.output;

  const std::string now = ReadText(t.name).value_or("(none)");
  EXPECT_TRUE(now == documentB) << now.size() << " bytes, B's document has " << documentB.size()
                                << ", A's " << documentA.size();
  const rrdtest::XmlTable read = rrdtest::ReadXmlTable(now);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.rows.size(), 120000u);
  // Written in place: the same file, its owner kept.
  struct stat after {};
  ASSERT_EQ(::stat(t.name.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_FALSE(Held(t.name)) << "the lock outlived the calls";
}

INSTANTIATE_TEST_SUITE_P(Every, InPlace, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<InPlaceKind>& info) {
                           return std::string(info.param.label);
                         });

struct NameChange {
  const char* label;
  void (*change)(const std::string& name, const fs::path& dir);
};

void PrintTo(const NameChange& c, std::ostream* os) { *os << c.label; }

const NameChange kChanges[] = {
    {"AnotherFileRenamedOverIt",
     [](const std::string& name, const fs::path& dir) {
       WriteText((dir / "new.xml").string(), "another program's file\n");
       ASSERT_EQ(::rename((dir / "new.xml").c_str(), name.c_str()), 0) << std::strerror(errno);
     }},
    {"Removed", [](const std::string& name, const fs::path&) { ASSERT_EQ(::unlink(name.c_str()), 0); }},
};

class NameChanged : public InPlaceCalls, public ::testing::WithParamInterface<NameChange> {};

// The name of a hard-linked file, held for writing in place, is changed by
// another program while the call's commit waits: the document ends under
// the name, and the file the call held keeps what it had.
TEST_P(NameChanged, TheDocumentGoesWhereTheNameLeads) {
  for (const bool spilled : {false, true}) {
    SCOPED_TRACE(spilled ? "spilled" : "held in memory");
    const std::string sql = Rows(spilled ? 150000 : 2000, true);
    const std::string document = Reference(sql);
    TempDir dir("renamed");
    const std::string name = dir.File("out.xml"), link = dir.File("other-name.xml");
    WriteText(name, "the old file\n");
    fs::create_hard_link(name, link);

    std::optional<RowLock> row(std::in_place, *db, kHoldRow);
    fbtest::ProcessResult a;
    std::thread call([&] { a = Call({}, sql, name); });
    const bool holds = WaitUntil([&] { return Held(name); }, std::chrono::seconds(60));
    if (holds) GetParam().change(name, dir.Path());
    row->Release();
    call.join();
    ASSERT_TRUE(holds) << a.output;
    EXPECT_EQ(a.exitCode, 0) << a.output;
    EXPECT_TRUE(ReadText(name) == document) << ReadText(name).value_or("(none)").substr(0, 200);
    EXPECT_EQ(ReadText(link), std::optional<std::string>("the old file\n"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("other-name.xml", "out.xml"));
  }
}

INSTANTIATE_TEST_SUITE_P(Every, NameChanged, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<NameChange>& info) {
                           return std::string(info.param.label);
                         });

// Another program holds the lock the calls take: a call waits for it
// within its deadline and then fails as any late call does, nothing
// committed, the file as it was; once the lock is let go, calls save again.
TEST_F(InPlaceCalls, AWaitForTheFileEndsAtTheDeadline) {
  TempDir dir("deadline");
  const std::string name = dir.File("out.xml");
  WriteText(name, "the old file\n");
  fs::create_hard_link(name, dir.File("other-name.xml"));
  const int holder = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0) << std::strerror(errno);

  AddInCopy bounded(RRD_ADDIN_PATH, "CallTimeout = 2\n" + SettingsWithClient("libfbclient.so.2"));
  Session session(bounded.Get());
  const std::string bump = "UPDATE L SET V = V + 1 WHERE ID = 2 RETURNING V";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.Execute(db->Name(), bump, name, Params()));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(session.Messages(), ElementsAre(::testing::StartsWith("The call was cancelled after 2 seconds")));
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_EQ(Scalar(*db, "SELECT V FROM L WHERE ID = 2"), "0");
  EXPECT_EQ(ReadText(name), std::optional<std::string>("the old file\n"));

  ::close(holder);
  EXPECT_TRUE(session.Execute(db->Name(), bump, name, Params())) << ::testing::PrintToString(session.Messages());
  EXPECT_EQ(Scalar(*db, "SELECT V FROM L WHERE ID = 2"), "1");
  EXPECT_EQ(ReadText(dir.File("other-name.xml")), ReadText(name));
}

}  // namespace
