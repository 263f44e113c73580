// The fault-injecting client's object interfaces, driven directly through
// fb_get_master_interface against the test server: a run that attaches,
// reads rows with a blob and updates a row goes through the wrappers
// unchanged; each method that takes a status, failed in turn, delivers the
// armed vector to the caller's status; and every wrapper is released with its
// target, leaving no attachment or transaction on the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <firebird/Interface.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "faultclient/faultclient_control.h"
#include "harden/harden_support.h"
#include "support/fbtest.h"

namespace {

using faultclient::Status;
using namespace Firebird;

// The arg tags say what the next vector element is: a gds tag precedes an error code, a string tag
// precedes a pointer to text, and the end tag closes the vector.
constexpr Status kArgEnd = 0, kArgGds = 1, kArgString = 2;
constexpr Status kNetworkError = 335544721, kNetReadErr = 335544726;

// Built once and kept for the whole process, so the vector and the text its pointer element refers
// to outlive any run that still reads them. It holds two errors: the network error with its host
// argument, then the read error.
const std::vector<Status>& Fault() {
  static const std::vector<Status> v{kArgGds, kNetworkError, kArgString,
                                     reinterpret_cast<Status>("faulthost"), kArgGds, kNetReadErr,
                                     kArgEnd};
  return v;
}
// One line for each of the two gds codes in Fault(), with "faulthost" filled into the first. The
// walk compares it exactly, including the "\n" that Lines adds after each message.
constexpr const char* kFaultMessage =
    "Unable to complete network request to host \"faulthost\".\n"
    "Error reading data from the connection.\n";


// The shim's own entry points, from the same loaded copy the control uses.
class Shim {
 public:
  // When the library fails to load, both entry points stay null and Master() returns null, which
  // SetUp turns into a test failure before any run starts.
  explicit Shim(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    master_ = reinterpret_cast<IMaster* (*)()>(dlsym(handle_, "fb_get_master_interface"));
    interpret_ = reinterpret_cast<Interpret>(dlsym(handle_, "fb_interpret"));
  }
  ~Shim() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Shim(const Shim&) = delete;
  Shim& operator=(const Shim&) = delete;

  IMaster* Master() const { return master_ != nullptr ? master_() : nullptr; }
  // The lines the client makes of a status vector, each ending in "\n".
  std::string Lines(const intptr_t* vector) const {
    std::string out;
    char line[512];
    // fb_interpret moves this pointer past the error it has just formatted and returns 0 at the
    // end of the vector, so the loop walks a local copy and leaves the caller's pointer alone.
    const ISC_STATUS* at = vector;
    while (interpret_(line, sizeof line, &at) > 0) out += std::string(line) + "\n";
    return out;
  }

 private:
  using Interpret = ISC_LONG (*)(ISC_SCHAR*, unsigned, const ISC_STATUS**);
  void* handle_;
  IMaster* (*master_)() = nullptr;
  Interpret interpret_ = nullptr;
};

// An interface held by the run: ended by `End` (detach, rollback, free,
// close) when the run leaves it behind, and released if that fails too.
template <class I>
class Held {
 public:
  using EndFn = void (*)(I*, CheckStatusWrapper*);
  Held(IMaster* master, EndFn end) : master_(master), end_(end) {}
  ~Held() {
    if (p_ == nullptr) return;
    // A status of its own, and one that records errors instead of throwing: this destructor also
    // runs while an exception from the run is unwinding, when a second throw would end the
    // process.
    IStatus* raw = master_->getStatus();
    CheckStatusWrapper status(raw);
    if (end_ != nullptr) end_(p_, &status);
    // A successful detach, rollback, free or close already gives up the reference, so release() is
    // called only when there is no such method or it failed. Doing both after a success would
    // release twice.
    if (end_ == nullptr || (status.getState() & IStatus::STATE_ERRORS) != 0) p_->release();
    raw->dispose();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Takes over the reference the call returned, without addRef. An interface already held is not
  // ended first, so assign each Held once, or call Forget() before assigning again.
  Held& operator=(I* p) {
    p_ = p;
    return *this;
  }
  I* operator->() const { return p_; }
  I* get() const { return p_; }
  // The run ended it itself (which released it).
  void Forget() { p_ = nullptr; }

 private:
  IMaster* master_;
  EndFn end_;
  I* p_ = nullptr;
};

// After a failure, rows and blobBytes keep what was read before the error; only ok tells whether
// the run completed.
struct Outcome {
  bool ok = false;
  std::string message;  // the error's lines
  std::vector<std::string> rows;
  std::size_t blobBytes = 0;
};

// What the add-in's database layer does, in small: attach, start, prepare,
// describe, fetch every row reading its blob, update a row through a
// parameter, commit, detach. Stops at the first error.
Outcome RunThrough(const Shim& shim, const std::string& database, const std::string& password) {
  Outcome out;
  IMaster* master = shim.Master();
  IStatus* raw = master->getStatus();
  // Turns an error in the status into an FbException after the call, which is why the calls below
  // need no checks and the first failure jumps straight to the catch blocks.
  ThrowStatusWrapper status(raw);
  IProvider* provider = master->getDispatcher();
  try {
    // A version byte, then items of tag, one length byte and value; "SYSDBA" takes 1 + 1 + 6 = 8
    // bytes. The single length byte limits a value to 255 bytes.
    std::string dpb{static_cast<char>(isc_dpb_version1)};
    auto add = [&dpb](char item, const std::string& value) {
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    add(isc_dpb_user_name, "SYSDBA");
    add(isc_dpb_password, password);
    add(isc_dpb_lc_ctype, "WIN1251");

    // The order of the Held declarations matters. On an error they are destroyed in reverse, so a
    // blob, cursor or statement goes first, then the transaction is rolled back, and the
    // attachment is detached last.
    Held<IAttachment> attachment(master, [](IAttachment* a, CheckStatusWrapper* s) { a->detach(s); });
    attachment = provider->attachDatabase(&status, database.c_str(),
                                          static_cast<unsigned>(dpb.size()),
                                          reinterpret_cast<const unsigned char*>(dpb.data()));
    attachment->cancelOperation(&status, fb_cancel_enable);
    Held<ITransaction> transaction(master,
                                   [](ITransaction* t, CheckStatusWrapper* s) { t->rollback(s); });
    transaction = attachment->startTransaction(&status, 0, nullptr);
    {
      Held<IStatement> select(master, [](IStatement* st, CheckStatusWrapper* s) { st->free(s); });
      select = attachment->prepare(&status, transaction.get(), 0,
                                   "SELECT ID, NAME, MEMO FROM T ORDER BY ID", 3,
                                   IStatement::PREPARE_PREFETCH_METADATA);
      if (select->getType(&status) != isc_info_sql_stmt_select) throw std::runtime_error("type");
      // Metadata has no closing method, so the null end function makes Held release it directly.
      Held<IMessageMetadata> in(master, nullptr);
      in = select->getInputMetadata(&status);
      Held<IMessageMetadata> meta(master, nullptr);
      meta = select->getOutputMetadata(&status);
      const unsigned count = meta->getCount(&status);
      // Sized for the same metadata that openCursor receives below, so the offsets collected in
      // columns fit each fetched message.
      std::vector<unsigned char> message(meta->getMessageLength(&status));
      struct Column {
        unsigned type, offset, nullOffset;
      };
      std::vector<Column> columns;
      // The low bit of a type code only marks the column as nullable; clearing it lets the type be
      // compared with SQL_LONG, SQL_VARYING and SQL_BLOB.
      for (unsigned i = 0; i < count; ++i)
        columns.push_back({meta->getType(&status, i) & ~1u, meta->getOffset(&status, i),
                           meta->getNullOffset(&status, i)});
      Held<IResultSet> cursor(master, [](IResultSet* r, CheckStatusWrapper* s) { r->close(s); });
      cursor = select->openCursor(&status, transaction.get(), in.get(), nullptr, meta.get(), 0);
      // The end of the rows arrives as a different return code, not as an error; a failed fetch
      // throws and never reaches this comparison.
      while (cursor->fetchNext(&status, message.data()) == IStatus::RESULT_OK) {
        std::string row;
        for (const Column& c : columns) {
          row += '|';
          if (*reinterpret_cast<const short*>(&message[c.nullOffset]) != 0) {
            row += "null";
          } else if (c.type == SQL_LONG) {
            row += std::to_string(*reinterpret_cast<const ISC_LONG*>(&message[c.offset]));
          } else if (c.type == SQL_VARYING) {
            // A varying value starts with a two-byte length, so the text begins at offset + 2:
            // "one" is stored as the length 3 followed by three letters.
            const auto length = *reinterpret_cast<const unsigned short*>(&message[c.offset]);
            row.append(reinterpret_cast<const char*>(&message[c.offset + 2]), length);
          } else if (c.type == SQL_BLOB) {
            ISC_QUAD id = *reinterpret_cast<const ISC_QUAD*>(&message[c.offset]);
            Held<IBlob> blob(master, [](IBlob* b, CheckStatusWrapper* s) { b->close(s); });
            blob = attachment->openBlob(&status, transaction.get(), &id, 0, nullptr);
            // The answer is not read; the byte count below comes from the segments themselves.
            const unsigned char items[] = {isc_info_blob_total_length};
            unsigned char info[16];
            blob->getInfo(&status, sizeof items, items, sizeof info, info);
            char segment[4096];
            unsigned got = 0;
            std::size_t bytes = 0;
            for (;;) {
              const int r = blob->getSegment(&status, sizeof segment, segment, &got);
              // RESULT_SEGMENT means the buffer was filled before the segment ended, so its bytes
              // count as well. The 40000-byte blob needs at least ten calls with this 4096-byte
              // buffer. A success with no bytes adds 0 and the loop goes on.
              if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) break;
              bytes += got;
            }
            blob->close(&status);
            // Forget comes after the close succeeded. If close throws, this line is skipped and
            // the destructor of blob tries the close again. The cursor, statements, transaction
            // and attachment below follow the same pattern.
            blob.Forget();
            out.blobBytes += bytes;
            row += std::to_string(bytes) + " bytes";
          }
        }
        out.rows.push_back(row);
      }
      cursor->close(&status);
      cursor.Forget();
      select->free(&status);
      select.Forget();
    }
    {
      // A statement with a parameter, executed: the transaction comes back.
      Held<IStatement> update(master, [](IStatement* st, CheckStatusWrapper* s) { st->free(s); });
      update = attachment->prepare(&status, transaction.get(), 0,
                                   "UPDATE T SET NAME = NAME WHERE ID = ?", 3,
                                   IStatement::PREPARE_PREFETCH_METADATA);
      Held<IMessageMetadata> in(master, nullptr);
      in = update->getInputMetadata(&status);
      // The vector starts zeroed; the two writes below set the parameter to ID 2 and its null
      // indicator to "not null".
      std::vector<unsigned char> params(in->getMessageLength(&status));
      *reinterpret_cast<ISC_LONG*>(&params[in->getOffset(&status, 0)]) = 2;
      *reinterpret_cast<short*>(&params[in->getNullOffset(&status, 0)]) = 0;
      // execute returns the transaction in force afterwards. An UPDATE does not change it, so the
      // wrapper passed in must come back as the very same pointer.
      ITransaction* same =
          update->execute(&status, transaction.get(), in.get(), params.data(), nullptr, nullptr);
      if (same != transaction.get()) throw std::runtime_error("execute changed the transaction");
      update->free(&status);
      update.Forget();
    }
    // Committed before the detach, because an attachment with an open transaction refuses to
    // detach.
    transaction->commit(&status);
    transaction.Forget();
    attachment->detach(&status);
    attachment.Forget();
    out.ok = true;
  } catch (const FbException& e) {
    out.message = shim.Lines(e.getStatus()->getErrors());
  } catch (const std::exception& e) {
    out.message = e.what();
  }
  // The Held objects live inside the try block, so they have all been ended by the time the
  // provider and the status go, on success and failure alike.
  provider->release();
  raw->dispose();
  return out;
}

class FaultClientObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    FBTEST_REQUIRE_SERVER();
    if (!db)
      db.emplace(fbtest::TestDatabase::Create(
          fbtest::Where::kServer, fbtest::DatabaseOptions().Setup(harden::kFaultWalkSetup)));
    ASSERT_NE(shim.Master(), nullptr) << "the shim offers no object interface";
    control.Reset();
    // Taken once the database exists and before the test's first run, so ExpectNothingLeft
    // compares with the server's state at the start of this test.
    base = fbtest::OtherUsers(*db);
  }
  static void TearDownTestSuite() { db.reset(); }

  Outcome RunOnce() { return RunThrough(shim, db->Name(), fbtest::Server()->password); }

  void ExpectNothingLeft() {
    EXPECT_EQ(control.Live(nullptr), 0) << "a wrapper, and the interface it holds, was left";
    EXPECT_EQ(fbtest::OtherUsers(*db), base) << "an attachment or a transaction was left behind";
  }

  static inline std::optional<fbtest::TestDatabase> db;
  const faultclient::Control control{RRD_FAULTCLIENT_PATH};
  const Shim shim{RRD_FAULTCLIENT_PATH};
  fbtest::Leftovers base;
};

// A name added here needs a matching call in RunThrough, or UndisturbedRunPassesThrough fails on
// its count. ITransaction::rollback is the exception, as only a run that breaks off with a
// transaction open calls it.
std::vector<std::string> ObjectEntries() {
  return {"IProvider::attachDatabase",          "IAttachment::cancelOperation",
          "IAttachment::startTransaction",      "IAttachment::prepare",
          "IAttachment::openBlob",              "IAttachment::detach",
          "IStatement::getType",                "IStatement::getInputMetadata",
          "IStatement::getOutputMetadata",      "IStatement::openCursor",
          "IStatement::execute",                "IStatement::free",
          "IMessageMetadata::getCount",         "IMessageMetadata::getMessageLength",
          "IMessageMetadata::getType",          "IMessageMetadata::getOffset",
          "IMessageMetadata::getNullOffset",    "IResultSet::fetchNext",
          "IResultSet::close",                  "IBlob::getInfo",
          "IBlob::getSegment",                  "IBlob::close",
          "ITransaction::commit",               "ITransaction::rollback"};
}

TEST_F(FaultClientObjects, UndisturbedRunPassesThrough) {
  const Outcome o = RunOnce();
  ASSERT_TRUE(o.ok) << o.message;
  // The first blob is 1000 appends of 40 characters, hence 40000; the second is NULL and the third
  // is "short", 5 bytes.
  EXPECT_THAT(o.rows, ::testing::ElementsAre("|1|one|40000 bytes", "|2|two|null",
                                             "|3|three|5 bytes"));
  for (const std::string& e : ObjectEntries()) {
    if (e == "ITransaction::rollback") continue;
    EXPECT_GE(control.Calls(e), 1) << e << " was never called";
  }
  EXPECT_EQ(control.Calls("ITransaction::rollback"), 0);
  EXPECT_EQ(control.Calls("isc_attach_database"), 0) << "the run took the legacy path";
  EXPECT_GT(control.MaxSegmentRequest(), 0u);
  ExpectNothingLeft();
}

// A clean run counts the calls of each method, then one run is made per counted call: a method
// called three times gets three runs, failing call 1, 2 and 3. rollback has a count of 0 in the
// clean run, so it is not failed here.
TEST_F(FaultClientObjects, EveryMethodFailsInTurnAndNothingLeaks) {
  const Outcome clean = RunOnce();
  ASSERT_TRUE(clean.ok) << clean.message;
  std::map<std::string, long> counts;
  for (const std::string& e : ObjectEntries()) counts[e] = control.Calls(e);
  int walked = 0;
  for (const auto& [entry, perRun] : counts) {
    for (long n = 1; n <= perRun; ++n) {
      SCOPED_TRACE(entry + " call " + std::to_string(n) + " of " + std::to_string(perRun));
      // Clears the previous round first, so that call n is counted from the start of the coming
      // run.
      control.Reset();
      ASSERT_TRUE(control.Fail(entry, static_cast<unsigned long>(n), Fault()));
      const Outcome o = RunOnce();
      // The fault strikes once. When detach is the failed call, for example, the second detach
      // made by Held's destructor goes through, and nothing may be left afterwards.
      EXPECT_EQ(control.Fired(), 1u);
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.message, kFaultMessage);
      ExpectNothingLeft();
      ++walked;
    }
  }
  std::printf("object calls failed in turn: %d\n", walked);
  control.Reset();
  // With no fault armed, the same loaded client must still give the rows of the first run.
  const Outcome after = RunOnce();
  EXPECT_TRUE(after.ok) << after.message;
  EXPECT_EQ(after.rows, clean.rows);
  ExpectNothingLeft();
}

// A segment call that succeeds with nothing, as the legacy one can.
TEST_F(FaultClientObjects, EmptySegmentSucceedsWithoutBytes) {
  const Outcome clean = RunOnce();
  ASSERT_TRUE(clean.ok) << clean.message;
  control.Reset();
  // A gds tag with code 0 is the vector of a success. Call 2 falls inside the 40000-byte blob, so
  // data is still to come after the empty answer.
  ASSERT_TRUE(control.Fail("IBlob::getSegment", 2, {kArgGds, 0, kArgEnd}));
  const Outcome o = RunOnce();
  EXPECT_EQ(control.Fired(), 1u);
  ASSERT_TRUE(o.ok) << o.message;
  // Still 40000 + 5 = 40005: the empty call neither adds bytes nor swallows a segment.
  EXPECT_EQ(o.blobBytes, clean.blobBytes);
  ExpectNothingLeft();
}

}  // namespace
