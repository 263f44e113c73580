// The fake client's object interface called through Firebird's own
// firebird/Interface.h, as any client of it calls it: a select of its rows,
// a failing attach, a failing fetch. Run under wine in both bit widths, it
// shows the fake's C vtables answer the header's calls (calling convention,
// slots, the status coming back through the caller's own IStatus), so the
// add-in's object-path cases test the add-in and not the fake.
//
// Usage: rrd-objects-probe.exe <fake client dir>
#include <windows.h>

#include <firebird/Interface.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Firebird;

// Both counters only grow. main prints them at the end, and the exit status depends on g_failed
// alone.
int g_checks = 0, g_failed = 0;

// A failed check is counted and printed but does not stop the run, so one run can report several
// failures.
void Check(bool ok, int line, const std::string& what) {
  ++g_checks;
  if (ok) return;
  ++g_failed;
  std::printf("FAIL line %d: %s\n", line, what.c_str());
}
// A macro, so that __LINE__ is the line of the check itself and not one inside Check.
#define CHECK(cond, what) Check((cond), __LINE__, (what))

using MasterFn = IMaster*(ISC_EXPORT*)();
using LogFn = const char*(__cdecl*)();
using InterpretFn = ISC_LONG(ISC_EXPORT*)(ISC_SCHAR*, unsigned, const ISC_STATUS**);

// The loaded library and the entry points taken from it. main fills it before the first Select;
// the pointers are good only until FreeLibrary.
struct Fake {
  HMODULE dll = nullptr;
  IMaster* master = nullptr;
  LogFn log = nullptr;
  InterpretFn interpret = nullptr;
};

// Turns a status vector into text, each message followed by "|", so two messages come out as
// "first|second|". An empty result means the vector held no message.
std::string Lines(const Fake& fake, const intptr_t* vector) {
  std::string out;
  char line[512];
  // fb_interpret moves this pointer past the message it has just read and returns 0 at the end.
  // The loop needs a pointer of its own that lives across the calls.
  const ISC_STATUS* at = vector;
  while (fake.interpret(line, sizeof line, &at) > 0) out += std::string(line) + "|";
  return out;
}

// One select of `mode`'s rows; returns the rows as text, or the error's lines.
std::string Select(const Fake& fake, const char* mode) {
  // The mode reaches the fake through the process environment, so it is set before any interface
  // call of this run.
  SetEnvironmentVariableA("FAKE_GDS32_MODE", mode);
  IStatus* raw = fake.master->getStatus();
  // This wrapper throws FbException when a call leaves an error in the status, which is why the
  // calls below do not test for failure one by one.
  ThrowStatusWrapper status(raw);
  IProvider* provider = fake.master->getDispatcher();
  std::string out;
  // Null means "not held". The catch block relies on this to tell which objects the run still has
  // to give back.
  IAttachment* attachment = nullptr;
  ITransaction* transaction = nullptr;
  IStatement* statement = nullptr;
  IMessageMetadata* meta = nullptr;
  IResultSet* cursor = nullptr;
  try {
    // A version byte, then one clause: the tag, the length 6 and the six letters of the name. The
    // length must change with the name.
    const unsigned char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    attachment = provider->attachDatabase(&status, "C:\\db.fdb", sizeof dpb, dpb);
    const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
    unsigned char info[16] = {};
    attachment->getInfo(&status, sizeof items, items, sizeof info, info);
    // The reply is the item code, a two-byte length and then the value, low byte first, so the
    // dialect is at index 3.
    CHECK(info[0] == isc_info_db_sql_dialect && info[3] == 3, "dialect 3");
    transaction = attachment->startTransaction(&status, 0, nullptr);
    // The 0 before the text is its length and means NUL-terminated; the 3 after it is the SQL
    // dialect.
    statement = attachment->prepare(&status, transaction, 0, "select amount, name from t", 3,
                                    IStatement::PREPARE_PREFETCH_METADATA);
    CHECK(statement->getType(&status) == isc_info_sql_stmt_select, "a select");
    meta = statement->getOutputMetadata(&status);
    CHECK(meta->getCount(&status) == 2, "two columns");
    CHECK(std::strcmp(meta->getField(&status, 1), "NAME") == 0, "the second is NAME");
    // Scale -2 means two decimal places: a stored 1234 stands for 12.34. The rows below are
    // compared as the raw integer.
    CHECK(meta->getType(&status, 0) == SQL_INT64 && meta->getScale(&status, 0) == -2, "AMOUNT");
    CHECK(meta->getType(&status, 1) == SQL_VARYING && meta->getCharSet(&status, 1) == 52, "NAME");
    // One buffer holds one row and is overwritten by each fetch. Its size and the column offsets
    // come from the metadata, so no layout is assumed here.
    std::vector<unsigned char> message(meta->getMessageLength(&status));
    const unsigned amount = meta->getOffset(&status, 0), name = meta->getOffset(&status, 1);
    // The cursor gets the same metadata the offsets were read from; with another layout they would
    // point at the wrong bytes.
    cursor = statement->openCursor(&status, transaction, nullptr, nullptr, meta, 0);
    statement->setCursorName(&status, "C1");
    // The end of the rows ends the loop by its result code, while a failing fetch leaves it as an
    // exception.
    while (cursor->fetchNext(&status, message.data()) == IStatus::RESULT_OK) {
      ISC_INT64 value;
      // Copied, not read through a cast pointer: the buffer is plain bytes with no promise of
      // alignment for the value.
      std::memcpy(&value, &message[amount], sizeof value);
      unsigned short length;
      // A VARYING value is a two-byte length followed by the text, hence the name + 2 below. The
      // text has no NUL to rely on.
      std::memcpy(&length, &message[name], sizeof length);
      out += std::to_string(value) + " " +
             std::string(reinterpret_cast<const char*>(&message[name + 2]), length) + "|";
    }
    // A successful close, free, commit or detach also gives up the interface, so each pointer is
    // cleared right after its call. Otherwise a later failure would make the catch block release
    // it a second time.
    cursor->close(&status);
    cursor = nullptr;
    meta->release();
    meta = nullptr;
    statement->free(&status);
    statement = nullptr;
    transaction->commit(&status);
    transaction = nullptr;
    attachment->detach(&status);
    attachment = nullptr;
  } catch (const FbException& e) {
    // Replaces rows already gathered: a select that fails after some rows returns the error lines
    // alone.
    out = Lines(fake, e.getStatus()->getErrors());
    // The run's own cleanup, quietly, in reverse order.
    IStatus* quietRaw = fake.master->getStatus();
    // Unlike the wrapper above, this one does not throw, so a failing cleanup step neither escapes
    // the handler nor stops the steps after it.
    CheckStatusWrapper quiet(quietRaw);
    if (cursor != nullptr) cursor->close(&quiet);
    if (meta != nullptr) meta->release();
    if (statement != nullptr) statement->free(&quiet);
    if (transaction != nullptr) transaction->rollback(&quiet);
    if (attachment != nullptr) attachment->detach(&quiet);
    quietRaw->dispose();
  }
  // Reached both after a full run and after a caught FbException, so these two are released in one
  // place.
  provider->release();
  raw->dispose();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so lines already printed are not lost if a wrong call brings the process down.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fake client dir>\n", argv[0]);
    return 2;
  }
  // Adds the given directory to the library search, so it has to come before LoadLibraryA.
  SetDllDirectoryA(argv[1]);
  Fake fake;
  fake.dll = LoadLibraryA("gds32.dll");
  if (fake.dll == nullptr) {
    std::printf("FAIL gds32.dll not found in %s\n", argv[1]);
    return 2;
  }
  auto master = reinterpret_cast<MasterFn>(
      reinterpret_cast<void*>(GetProcAddress(fake.dll, "fb_get_master_interface")));
  fake.log = reinterpret_cast<LogFn>(reinterpret_cast<void*>(GetProcAddress(fake.dll, "fake_log")));
  fake.interpret =
      reinterpret_cast<InterpretFn>(reinterpret_cast<void*>(GetProcAddress(fake.dll, "fb_interpret")));
  // Tested before any of the three is called. Status 2 means the probe could not start; 1 is kept
  // for failed checks.
  if (master == nullptr || fake.log == nullptr || fake.interpret == nullptr) {
    std::printf("FAIL the fake lacks its object interface\n");
    return 2;
  }
  fake.master = master();

  struct Case {
    const char* mode;
    const char* expected;
  };
  // Expected text is what Select returns: "value name|" for each row, or each error line followed
  // by "|".
  const Case cases[] = {
      {"rows:2", "1234 \xCF\xF0\xE8\xE2\xE5\xF2|1234 \xCF\xF0\xE8\xE2\xE5\xF2|"},
      {"attach-error",
       "I/O error during \"open\" operation for file \"C:\\db.fdb\"|Error while trying to open "
       "file|The system cannot find the file specified.|"},
      {"rows:1:fail", "fake client error 335544382|"},
  };
  for (const Case& c : cases) {
    const std::string got = Select(fake, c.mode);
    CHECK(got == c.expected, std::string(c.mode) + ": " + got);
    const std::string log = fake.log();
    // A "BAD" in the log fails the case even when the returned text is right. The log is printed
    // whole to show which call it was.
    CHECK(log.find("BAD") == std::string::npos, std::string(c.mode) + ", the fake's log:\n" + log);
  }
  // Comes last, because the interface and log functions live in this library. The texts compared
  // above are copies.
  FreeLibrary(fake.dll);
  std::printf("objects-probe: %d checks, %d failed\n", g_checks, g_failed);
  return g_failed == 0 ? 0 : 1;
}
