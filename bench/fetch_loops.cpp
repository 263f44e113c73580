// The fetch loops (see fetch_loops.h).
#include "fetch_loops.h"

#include <dlfcn.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bench {
namespace {


// Client entry points as typed pointers: decltype of the ibase.h declarations keeps each signature
// in step with the header, though the functions are found at run time. The table is filled once
// under the lock in LoadClient and only read afterwards, so threads can share it without locking.
struct Api {
  decltype(&::isc_attach_database) attach_database;
  decltype(&::isc_detach_database) detach_database;
  decltype(&::isc_start_multiple) start_multiple;
  decltype(&::isc_commit_transaction) commit_transaction;
  decltype(&::isc_rollback_transaction) rollback_transaction;
  decltype(&::fb_interpret) interpret;
  decltype(&::isc_dsql_alloc_statement2) dsql_alloc_statement2;
  decltype(&::isc_dsql_prepare) dsql_prepare;
  decltype(&::isc_dsql_describe) dsql_describe;
  decltype(&::isc_dsql_execute) dsql_execute;
  decltype(&::isc_dsql_fetch) dsql_fetch;
  decltype(&::isc_dsql_free_statement) dsql_free_statement;
};

// F is deduced from the field passed as out, so the untyped address from dlsym gets that field's
// exact signature. On a missing name the field is left as it was.
template <typename F>
bool Resolve(void* lib, const char* name, F& out) {
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    std::fprintf(stderr, "rrd-fetch-limit: %s missing in the client library\n", name);
    return false;
  }
  out = reinterpret_cast<F>(p);
  return true;
}

// The && chain stops at the first missing name, so later fields stay null. LoadClient then drops
// the library as a whole and no half-filled table is used.
bool ResolveLegacy(void* lib, Api& api) {
  return Resolve(lib, "isc_attach_database", api.attach_database) &&
         Resolve(lib, "isc_detach_database", api.detach_database) &&
         Resolve(lib, "isc_start_multiple", api.start_multiple) &&
         Resolve(lib, "isc_commit_transaction", api.commit_transaction) &&
         Resolve(lib, "isc_rollback_transaction", api.rollback_transaction) &&
         Resolve(lib, "fb_interpret", api.interpret) &&
         Resolve(lib, "isc_dsql_alloc_statement2", api.dsql_alloc_statement2) &&
         Resolve(lib, "isc_dsql_prepare", api.dsql_prepare) &&
         Resolve(lib, "isc_dsql_describe", api.dsql_describe) &&
         Resolve(lib, "isc_dsql_execute", api.dsql_execute) &&
         Resolve(lib, "isc_dsql_fetch", api.dsql_fetch) &&
         Resolve(lib, "isc_dsql_free_statement", api.dsql_free_statement);
}

Api api;
// Stays null when the library lacks fb_get_master_interface; LoadClient then refuses kObject while
// the legacy loop still works.
Firebird::IMaster* master = nullptr;

// Turns a nonzero result into a ClientError whose text is "attach failed", for example, followed
// by the client's messages, each on its own indented line.
void Check(ISC_STATUS result, const ISC_STATUS* status, const char* what) {
  if (result == 0) return;
  std::string text = std::string(what) + " failed";
  // fb_interpret advances this pointer through the status vector one message at a time and returns
  // 0 at the end, which is what ends the loop.
  const ISC_STATUS* p = status;
  char line[1024];
  while (api.interpret(line, sizeof line, &p) > 0) text.append("\n  ").append(line);
  throw ClientError{std::move(text)};
}

// One owner per handle; cleanup errors are dropped on purpose.
class Attachment {
 public:
  // When the attach fails, the constructor throws and the destructor never runs, so there is
  // nothing to detach.
  Attachment(const char* database, const std::string& dpb) {
    ISC_STATUS_ARRAY status;
    Check(api.attach_database(status, 0, database, &handle_, static_cast<short>(dpb.size()),
                              dpb.data()),
          status, "attach");
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) api.detach_database(ignored, &handle_);
  }
  isc_db_handle* get() { return &handle_; }

 private:
  isc_db_handle handle_ = 0;
};

class Transaction {
 public:
  explicit Transaction(Attachment& db) {
    // One connection, no TPB: the server's default transaction parameters.
    struct {
      // The fields must keep this order and these types: isc_start_multiple reads them through an
      // untyped pointer as one block per database, and the count of 1 says there is a single
      // block.
      isc_db_handle* database;
      int tpb_length;
      const char* tpb;
    } teb{db.get(), 0, nullptr};
    ISC_STATUS_ARRAY status;
    Check(api.start_multiple(status, &handle_, 1, &teb), status, "start transaction");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back only what Commit did not end, for example when a fetch threw.
  ~Transaction() {
    ISC_STATUS_ARRAY ignored;
    if (handle_ != 0) api.rollback_transaction(ignored, &handle_);
  }
  // A successful commit zeroes the handle, which keeps the destructor from rolling back. After a
  // failed one the handle is still set and the destructor rolls back.
  void Commit() {
    ISC_STATUS_ARRAY status;
    Check(api.commit_transaction(status, &handle_), status, "commit");
  }
  isc_tr_handle* get() { return &handle_; }

 private:
  isc_tr_handle handle_ = 0;
};

class Statement {
 public:
  explicit Statement(Attachment& db) {
    ISC_STATUS_ARRAY status;
    Check(api.dsql_alloc_statement2(status, db.get(), &handle_), status, "allocate statement");
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    ISC_STATUS_ARRAY ignored;
    // DSQL_drop frees the statement itself; closing just its cursor would leave the handle
    // allocated in the attachment.
    if (handle_ != 0) api.dsql_free_statement(ignored, &handle_, DSQL_drop);
  }
  isc_stmt_handle* get() { return &handle_; }

 private:
  isc_stmt_handle handle_ = 0;
};

// The descriptor comes from calloc, so it must go back through free and not delete.
struct XsqldaFree {
  void operator()(XSQLDA* p) const noexcept { std::free(p); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaFree>;

// XSQLDA ends in a variable-length array, so XSQLDA_LENGTH(n) gives the bytes for n columns. sqln
// tells the client how many entries it may fill, and the zeroed memory leaves the data pointers
// null until the caller sets them.
Xsqlda MakeXsqlda(short n) {
  auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
  if (p == nullptr) throw std::bad_alloc();
  p->version = SQLDA_VERSION1;
  p->sqln = n;
  return Xsqlda(p);
}

Totals FetchLegacy(const char* database, const char* sql, const std::string& dpb) {
  ISC_STATUS_ARRAY status;
  // Declaration order matters: destruction runs backwards, so the statement is dropped first, then
  // the transaction is ended, then the database is detached.
  Attachment db(database, dpb);
  Transaction tr(db);
  Statement stmt(db);
  Check(api.dsql_prepare(status, tr.get(), stmt.get(), 0, sql, SQL_DIALECT_V6, nullptr), status,
        "prepare");
  Xsqlda out = MakeXsqlda(1);
  Check(api.dsql_describe(status, stmt.get(), SQL_DIALECT_V6, out.get()), status, "describe");
  // sqld is the real column count even when it exceeds the room given. With 5 columns, the first
  // describe has room for 1 and reports 5, so a descriptor for 5 is made and described again.
  if (out->sqld > out->sqln) {
    out = MakeXsqlda(out->sqld);
    Check(api.dsql_describe(status, stmt.get(), SQL_DIALECT_V6, out.get()), status, "describe");
  }
  const size_t columns = static_cast<size_t>(out->sqld);
  // One buffer per column, used again for each row. The descriptor keeps raw pointers into these
  // vectors, so neither may be resized once the loop below has run.
  std::vector<std::vector<char>> buffers(columns);
  std::vector<ISC_SHORT> nulls(columns);
  for (size_t i = 0; i < columns; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    // The low bit of sqltype marks a nullable column and is masked off before the type is
    // compared. sqllen leaves out the two-byte length in front of a VARCHAR, so VARCHAR(10) in a
    // single-byte character set needs 12 bytes.
    const size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    // A zero-length column still gets one byte, so that sqldata is a real address.
    buffers[i].assign(size == 0 ? 1 : size, 0);
    v.sqldata = buffers[i].data();
    v.sqlind = (v.sqltype & 1) ? &nulls[i] : nullptr;
  }
  Check(api.dsql_execute(status, tr.get(), stmt.get(), SQL_DIALECT_V6, nullptr), status,
        "execute");
  Totals t;
  for (;;) {
    const ISC_STATUS r = api.dsql_fetch(status, stmt.get(), SQL_DIALECT_V6, out.get());
    // 100 means the end of the rows, not an error. It has to be tested before Check, which throws
    // on any nonzero result.
    if (r == 100) break;
    Check(r, status, "fetch");
    ++t.rows;
    for (size_t i = 0; i < columns; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      // A null adds 1 in both loops, so it counts in the checksum, and the stale bytes left in the
      // buffer from an earlier row are not read.
      if (v.sqlind != nullptr && *v.sqlind != 0) {
        t.sum += 1;
        continue;
      }
      const auto* p = reinterpret_cast<const unsigned char*>(v.sqldata);
      size_t n = static_cast<size_t>(v.sqllen);
      // Only the bytes in use are summed, without the length prefix: "AB" adds 65 + 66 = 131,
      // whatever an earlier, longer value left behind it. The copied length is capped at the
      // declared one, so the sum stays inside the buffer.
      if ((v.sqltype & ~1) == SQL_VARYING) {
        uint16_t len;
        std::memcpy(&len, p, sizeof len);
        p += 2;
        if (len < n) n = len;
      }
      for (size_t k = 0; k < n; ++k) t.sum += p[k];
    }
  }
  tr.Commit();
  return t;
}


// ---- the object interface ------------------------------------------------

using namespace Firebird;

// The client's lines for a failed object call.
[[noreturn]] void Raise(const FbException& e, const char* what) {
  std::string text = std::string(what) + " failed";
  // Object calls report in the same status vector format, so the legacy fb_interpret serves here
  // too. This is why LoadClient resolves the legacy table for either interface.
  const ISC_STATUS* p = e.getStatus()->getErrors();
  char line[1024];
  while (api.interpret(line, sizeof line, &p) > 0) text.append("\n  ").append(line);
  throw ClientError{std::move(text)};
}

// One owner per interface. One the loop did not end is ended on the way
// out (rollback, detach, ...; errors of that cleanup dropped on purpose) and
// released only when that fails; one without an end is released.
template <class I>
class Held {
 public:
  using End = void (*)(I*, CheckStatusWrapper*);
  explicit Held(End end = nullptr) : end_(end) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Runs on the error path as well, so nothing may throw here: the end call gets a status of its
  // own through CheckStatusWrapper, which records errors instead of throwing them. A successful
  // end already gives up the interface, and releasing it again would be one release too many.
  ~Held() {
    if (p_ == nullptr) return;
    bool ended = false;
    if (end_ != nullptr) {
      IStatus* raw = master->getStatus();
      CheckStatusWrapper quiet(raw);
      end_(p_, &quiet);
      ended = (quiet.getState() & IStatus::STATE_ERRORS) == 0;
      raw->dispose();
    }
    if (!ended) p_->release();
  }
  I* operator->() const { return p_; }
  I* get() const { return p_; }
  // Does not release a pointer already held, so it is meant for an empty owner. If the call
  // producing p throws, Reset is not reached and the owner stays empty.
  void Reset(I* p) { p_ = p; }
  // The interface released itself (a successful detach, commit, close or free).
  void Gone() { p_ = nullptr; }

 private:
  End end_;
  I* p_ = nullptr;
};

// Layout of one output column inside the message buffer, read once before the fetch loop so that
// no metadata calls are made per row. The type is stored with its nullable bit cleared.
struct Column {
  unsigned type, offset, nullOffset, length;
  bool nullable;
};

Totals FetchObject(const char* database, const char* sql, const std::string& dpb) {
  IStatus* raw = master->getStatus();
  // Declared ahead of the owners below, so the status is disposed of after they have cleaned up.
  struct Dispose {
    IStatus* s;
    ~Dispose() { s->dispose(); }
  } disposeRaw{raw};
  // This wrapper throws FbException when a call reports an error, which is why the calls below
  // have no checks of their own.
  ThrowStatusWrapper status(raw);
  // Names the stage in progress, so the single catch at the end can say which one failed.
  const char* step = "attach";
  // The owners are declared in the order they are acquired. Unwinding therefore closes the cursor
  // first, then frees the statement, rolls back and detaches, with the provider released last.
  Held<IProvider> provider;
  provider.Reset(master->getDispatcher());
  Held<IAttachment> attachment([](IAttachment* a, CheckStatusWrapper* s) { a->detach(s); });
  Held<ITransaction> transaction([](ITransaction* t, CheckStatusWrapper* s) { t->rollback(s); });
  Held<IStatement> statement([](IStatement* st, CheckStatusWrapper* s) { st->free(s); });
  Held<IMessageMetadata> meta;
  Held<IResultSet> cursor([](IResultSet* r, CheckStatusWrapper* s) { r->close(s); });
  try {
    attachment.Reset(provider->attachDatabase(&status, database, static_cast<unsigned>(dpb.size()),
                                              reinterpret_cast<const unsigned char*>(dpb.data())));
    step = "start transaction";
    transaction.Reset(attachment->startTransaction(&status, 0, nullptr));
    step = "prepare";
    statement.Reset(attachment->prepare(&status, transaction.get(), 0, sql, SQL_DIALECT_V6,
                                        IStatement::PREPARE_PREFETCH_METADATA));
    step = "describe";
    meta.Reset(statement->getOutputMetadata(&status));
    const unsigned count = meta->getCount(&status);
    std::vector<Column> columns(count);
    for (unsigned i = 0; i < count; ++i)
      columns[i] = {meta->getType(&status, i) & ~1u, meta->getOffset(&status, i),
                    meta->getNullOffset(&status, i), meta->getLength(&status, i),
                    meta->isNullable(&status, i) != 0};
    std::vector<unsigned char> message(meta->getMessageLength(&status));
    step = "execute";
    // Passing the same metadata that the offsets were read from makes the rows arrive in the
    // layout described by columns.
    cursor.Reset(statement->openCursor(&status, transaction.get(), nullptr, nullptr, meta.get(), 0));
    step = "fetch";
    Totals t;
    // The end of the rows is an ordinary return value other than RESULT_OK and ends the loop; an
    // error leaves it by exception.
    while (cursor->fetchNext(&status, message.data()) == IStatus::RESULT_OK) {
      ++t.rows;
      for (const Column& c : columns) {
        if (c.nullable) {
          ISC_SHORT null;
          // The null flag is a two-byte integer at its own offset in the message, copied out so
          // that the byte buffer need not be read through a short pointer.
          std::memcpy(&null, &message[c.nullOffset], sizeof null);
          if (null != 0) {
            t.sum += 1;
            continue;
          }
        }
        const unsigned char* p = &message[c.offset];
        size_t n = c.length;
        if (c.type == SQL_VARYING) {
          uint16_t len;
          std::memcpy(&len, p, sizeof len);
          p += 2;
          if (len < n) n = len;
        }
        for (size_t k = 0; k < n; ++k) t.sum += p[k];
      }
    }
    // Each end is followed by Gone only once it has succeeded. If one throws, its owner still
    // holds the pointer and its destructor tries again, then releases the interface if that fails
    // too.
    step = "close";
    cursor->close(&status);
    cursor.Gone();
    statement->free(&status);
    statement.Gone();
    step = "commit";
    transaction->commit(&status);
    transaction.Gone();
    step = "detach";
    attachment->detach(&status);
    attachment.Gone();
    return t;
  } catch (const FbException& e) {
    // The message is built while the owners are still alive; their cleanup runs afterwards, as the
    // ClientError leaves the function.
    Raise(e, step);
  }
}

// Guards the two flags below and the filling of api and master.
std::mutex loadMutex;
void* library = nullptr;
bool loadTried = false;

}  // namespace

bool LoadClient(ClientApi which) {
  std::lock_guard<std::mutex> lock(loadMutex);
  if (!loadTried) {
    // Set before the attempt, so a failed load is final: later calls return false without trying
    // again or repeating the loader's message.
    loadTried = true;
    library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::fprintf(stderr, "rrd-fetch-limit: %s\n", dlerror());
    if (library != nullptr && !ResolveLegacy(library, api)) library = nullptr;
    if (library != nullptr) {
      using MasterFn = IMaster* (*)();
      // This entry point is optional, so its absence is not reported here but only when kObject is
      // asked for.
      auto get = reinterpret_cast<MasterFn>(dlsym(library, "fb_get_master_interface"));
      master = get != nullptr ? get() : nullptr;
    }
  }
  if (library == nullptr) return false;
  if (which == ClientApi::kObject && master == nullptr) {
    std::fprintf(stderr, "rrd-fetch-limit: the client library has no object interface\n");
    return false;
  }
  return true;
}

// Builds the version byte, then a tag, a length byte and the text for each parameter:
// "user_name=ADMIN" gives 1 + 1 + 1 + 5 = 8 bytes. Empty params leave just the version byte. On
// false, dpb may hold the items read so far.
bool BuildDpb(std::string_view params, std::string& dpb) {
  dpb.assign(1, static_cast<char>(isc_dpb_version1));
  while (!params.empty()) {
    // Either character ends a line, so CRLF yields an extra empty line, which is skipped below for
    // having no '='.
    const size_t end = params.find_first_of("\r\n");
    const std::string_view line = params.substr(0, end);
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    // Splits at the first '=', so a value may contain more of them. Spaces are kept on both sides.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    char item;
    if (name == "user_name") {
      item = isc_dpb_user_name;
    } else if (name == "password") {
      item = isc_dpb_password;
    } else if (name == "lc_ctype") {
      item = isc_dpb_lc_ctype;
    } else if (name == "sql_role_name") {
      item = isc_dpb_sql_role_name;
    } else {
      std::fprintf(stderr, "rrd-fetch-limit: unsupported parameter %.*s\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    // The length has to fit the single byte written below.
    if (value.size() > 255) {
      std::fprintf(stderr, "rrd-fetch-limit: parameter %.*s too long\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    dpb.push_back(item);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.append(value);
  }
  return true;
}

// The header declares the handle as plain unsigned to stay free of ibase.h; this stops the build
// if the client's type ever differs.
static_assert(std::is_same_v<isc_db_handle, unsigned>, "HeldOpen keeps the handle as unsigned");

// Needs a successful LoadClient first, since it calls through api. handle_ is set only after the
// attach succeeded.
HeldOpen::HeldOpen(const char* database, const std::string& dpb) {
  ISC_STATUS_ARRAY status;
  isc_db_handle handle = 0;
  Check(api.attach_database(status, 0, database, &handle, static_cast<short>(dpb.size()),
                            dpb.data()),
        status, "attach");
  handle_ = handle;
}

HeldOpen::~HeldOpen() {
  ISC_STATUS_ARRAY ignored;
  isc_db_handle handle = handle_;
  if (handle != 0) api.detach_database(ignored, &handle);
}

// The caller must first have got true from LoadClient for the same interface: neither loop checks
// that api or master is set. Each call makes and ends its own attachment, so threads can run it
// side by side.
Totals FetchAll(ClientApi which, const char* database, const char* sql, const std::string& dpb) {
  return which == ClientApi::kObject ? FetchObject(database, sql, dpb)
                                     : FetchLegacy(database, sql, dpb);
}

}  // namespace bench
