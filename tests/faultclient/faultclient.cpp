// A stand-in for the Firebird client library that forwards every entry point
// the add-in resolves to the real libfbclient.so.2, and can make one chosen
// call fail with a chosen status vector instead. Tests load it through the
// add-in's ClientLibrary setting and steer it through the faultclient_*
// functions (see faultclient_control.h), which they find with dlsym. This
// file holds the legacy functions and the control; objects.cpp the object
// interfaces behind fb_get_master_interface.
#include <dlfcn.h>
#include <ibase.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "state.h"

#define FC_EXPORT extern "C" __attribute__((visibility("default")))

namespace faultclient {
namespace {

constexpr const char* kNames[] = {
#define FC_LEGACY_NAME(name) #name,
    FC_LEGACY_ENTRIES(FC_LEGACY_NAME)
#undef FC_LEGACY_NAME
#define FC_OBJECT_NAME(iface, method) #iface "::" #method,
    FC_OBJECT_ENTRIES(FC_OBJECT_NAME)
#undef FC_OBJECT_NAME
};
static_assert(sizeof kNames / sizeof kNames[0] == kEntryCount);

constexpr const char* kKindNames[] = {
#define FC_KIND_NAME(iface) #iface,
    FC_WRAPPED(FC_KIND_NAME)
#undef FC_KIND_NAME
};

constexpr std::size_t kMaxStrings = 4;

struct State {
  std::mutex mutex;
  void* real = nullptr;
  bool loadTried = false;
  void* fns[kLegacyCount] = {};
  unsigned long calls[kEntryCount] = {};
  // The armed fault: `times` calls of failEntry from the failAt-th on
  // (counted from arming).
  int failEntry = -1;
  unsigned long failAt = 0;
  unsigned long times = 0;
  unsigned long seen = 0;
  unsigned long delivered = 0;
  ISC_STATUS vector[kVectorSize] = {};
  std::string strings[kMaxStrings];
  // Every isc_get_segment buffer length asked for.
  unsigned maxSegmentRequest = 0;
  unsigned long segmentRequests = 0;
};

// Wrappers alive, per interface; not reset: they outlive a test's arming.
std::atomic<long> live[kKindCount];

State& S() {
  static State* state = new State;  // never destroyed: calls may come at exit
  return *state;
}

int EntryIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kEntryCount; ++i)
    if (std::strcmp(kNames[i], name) == 0) return i;
  return -1;
}

// Lock held. Loads the real library once.
void LoadReal(State& s) {
  if (s.loadTried) return;
  s.loadTried = true;
  const char* path = std::getenv("FAULTCLIENT_REAL");
  s.real = dlopen(path != nullptr && *path != '\0' ? path : "libfbclient.so.2",
                  RTLD_NOW | RTLD_LOCAL);
  if (s.real != nullptr)
    for (int i = 0; i < kLegacyCount; ++i) s.fns[i] = dlsym(s.real, kNames[i]);
}

// Lock held.
void* RealFn(State& s, Entry e) {
  LoadReal(s);
  return s.fns[e];
}

void Unavailable(ISC_STATUS* status) {
  if (status == nullptr) return;
  status[0] = isc_arg_gds;
  status[1] = isc_unavailable;
  status[2] = isc_arg_end;
}

// Lock held.
Fate Decide(State& s, Entry e) {
  ++s.calls[e];
  if (s.failEntry != static_cast<int>(e) || s.delivered == s.times) return Fate::kForward;
  if (++s.seen < s.failAt) return Fate::kForward;
  ++s.delivered;
  return s.vector[1] == 0 ? Fate::kNothing : Fate::kFail;
}

// Counts the call; true when this is the one to fail, with `status` filled.
// Otherwise `fn` is the real entry point (null when the library is missing).
template <class Fn>
bool Enter(Entry e, ISC_STATUS* status, Fn*& fn) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  fn = reinterpret_cast<Fn*>(RealFn(s, e));
  if (Decide(s, e) == Fate::kForward) return false;
  if (status != nullptr) std::memcpy(status, s.vector, sizeof s.vector);
  return true;
}

}  // namespace

Fate Arrive(Entry e, ISC_STATUS (&vector)[kVectorSize]) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Fate fate = Decide(s, e);
  if (fate == Fate::kFail) std::memcpy(vector, s.vector, sizeof s.vector);
  return fate;
}

void* RealSymbol(const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  LoadReal(s);
  return s.real != nullptr ? dlsym(s.real, name) : nullptr;
}

void CountLive(Kind kind, int delta) { live[kind] += delta; }

void NoteSegmentRequest(unsigned length) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.segmentRequests;
  if (length > s.maxSegmentRequest) s.maxSegmentRequest = length;
}

}  // namespace faultclient

using namespace faultclient;

// ---------------------------------------------------------------------------
// Control, for tests.

// Forgets the counters and any armed fault.
FC_EXPORT void faultclient_reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::memset(s.calls, 0, sizeof s.calls);
  s.failEntry = -1;
  s.failAt = s.times = s.seen = s.delivered = 0;
  s.maxSegmentRequest = 0;
  s.segmentRequests = 0;
}

// Arms a fault: `times` calls of `entry` from the nth on (1 = the next one)
// return vector[1] with `vector` (up to isc_arg_end, at most 20 entries;
// string arguments are copied) in their status vector, without reaching the
// library. An interface method ("IStatement::execute") gets the vector
// through IStatus::setErrors and returns what it returns on an error (null,
// 0, IStatus::RESULT_ERROR). The vector {isc_arg_gds, 0} is a success that
// did nothing: for isc_get_segment and IBlob::getSegment, an empty segment.
// False for an unknown entry, n or times 0, or a vector that does not fit.
FC_EXPORT bool faultclient_fail(const char* entry, unsigned long n, unsigned long times,
                                const ISC_STATUS* vector) {
  int e = EntryIndex(entry);
  if (e < 0 || n == 0 || times == 0 || vector == nullptr) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ISC_STATUS copy[kVectorSize] = {};
  std::size_t strings = 0, i = 0;
  while (vector[i] != isc_arg_end) {
    if (i + 2 >= kVectorSize) return false;
    copy[i] = vector[i];
    if (vector[i] == isc_arg_string || vector[i] == isc_arg_interpreted) {
      if (strings == kMaxStrings) return false;
      s.strings[strings] = reinterpret_cast<const char*>(vector[i + 1]);
      copy[i + 1] = reinterpret_cast<ISC_STATUS>(s.strings[strings].c_str());
      ++strings;
    } else if (vector[i] == isc_arg_cstring) {
      return false;  // not needed by any test
    } else {
      copy[i + 1] = vector[i + 1];
    }
    i += 2;
  }
  std::memcpy(s.vector, copy, sizeof copy);
  s.failEntry = e;
  s.failAt = n;
  s.times = times;
  s.seen = s.delivered = 0;
  return true;
}

// How many failures of the armed fault have been delivered.
FC_EXPORT unsigned long faultclient_fired() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.delivered;
}

// Calls of `entry` since the last reset, the failed one included; -1 for an
// unknown name.
FC_EXPORT long faultclient_calls(const char* entry) {
  int e = EntryIndex(entry);
  if (e < 0) return -1;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<long>(s.calls[e]);
}

// The largest buffer length any isc_get_segment or IBlob::getSegment call
// asked for since the reset.
FC_EXPORT unsigned faultclient_max_segment_request() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.maxSegmentRequest;
}

// Wrappers of `interface` ("IAttachment", ...) alive now, or of all
// interfaces for null; -1 for an unknown name.
FC_EXPORT long faultclient_live(const char* interface) {
  long sum = 0;
  for (int k = 0; k < kKindCount; ++k)
    if (interface == nullptr || std::strcmp(interface, kKindNames[k]) == 0) sum += live[k];
  if (interface != nullptr && sum == 0) {
    bool known = false;
    for (const char* name : kKindNames) known = known || std::strcmp(name, interface) == 0;
    if (!known) return -1;
  }
  return sum;
}

// Whether the real library could be loaded.
FC_EXPORT bool faultclient_real_loaded() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  RealFn(s, k_isc_sqlcode);
  return s.real != nullptr;
}

// ---------------------------------------------------------------------------
// The forwarded entry points. Those that return a status can be made to fail;
// the helpers (sqlcode, interpret, vax_integer, decode) are only counted.

#define FC_STATUS_CALL(name, status, ...)                        \
  do {                                                           \
    decltype(&::name) fn = nullptr;                              \
    if (Enter(k_##name, status, fn)) return (status)[1];         \
    if (fn == nullptr) {                                         \
      Unavailable(status);                                       \
      return isc_unavailable;                                    \
    }                                                            \
    return fn(status, __VA_ARGS__);                              \
  } while (0)

ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* st, short nameLen, const ISC_SCHAR* name,
                                          isc_db_handle* db, short dpbLen, const ISC_SCHAR* dpb) {
  FC_STATUS_CALL(isc_attach_database, st, nameLen, name, db, dpbLen, dpb);
}

ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* st, isc_db_handle* db, short itemLen,
                                        const ISC_SCHAR* items, short bufLen, ISC_SCHAR* buf) {
  FC_STATUS_CALL(isc_database_info, st, db, itemLen, items, bufLen, buf);
}

ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* st, isc_db_handle* db) {
  FC_STATUS_CALL(isc_detach_database, st, db);
}

ISC_STATUS ISC_EXPORT isc_start_multiple(ISC_STATUS* st, isc_tr_handle* tr, short count,
                                         void* teb) {
  FC_STATUS_CALL(isc_start_multiple, st, tr, count, teb);
}

ISC_STATUS ISC_EXPORT isc_commit_transaction(ISC_STATUS* st, isc_tr_handle* tr) {
  FC_STATUS_CALL(isc_commit_transaction, st, tr);
}

ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* st, isc_tr_handle* tr) {
  FC_STATUS_CALL(isc_rollback_transaction, st, tr);
}

ISC_STATUS ISC_EXPORT fb_cancel_operation(ISC_STATUS* st, isc_db_handle* db, ISC_USHORT option) {
  FC_STATUS_CALL(fb_cancel_operation, st, db, option);
}

ISC_STATUS ISC_EXPORT isc_dsql_alloc_statement2(ISC_STATUS* st, isc_db_handle* db,
                                                isc_stmt_handle* stmt) {
  FC_STATUS_CALL(isc_dsql_alloc_statement2, st, db, stmt);
}

ISC_STATUS ISC_EXPORT isc_dsql_prepare(ISC_STATUS* st, isc_tr_handle* tr, isc_stmt_handle* stmt,
                                       unsigned short len, const ISC_SCHAR* text,
                                       unsigned short dialect, XSQLDA* da) {
  FC_STATUS_CALL(isc_dsql_prepare, st, tr, stmt, len, text, dialect, da);
}

ISC_STATUS ISC_EXPORT isc_dsql_sql_info(ISC_STATUS* st, isc_stmt_handle* stmt, short itemLen,
                                        const ISC_SCHAR* items, short bufLen, ISC_SCHAR* buf) {
  FC_STATUS_CALL(isc_dsql_sql_info, st, stmt, itemLen, items, bufLen, buf);
}

ISC_STATUS ISC_EXPORT isc_dsql_describe_bind(ISC_STATUS* st, isc_stmt_handle* stmt,
                                             unsigned short dialect, XSQLDA* da) {
  FC_STATUS_CALL(isc_dsql_describe_bind, st, stmt, dialect, da);
}

ISC_STATUS ISC_EXPORT isc_dsql_describe(ISC_STATUS* st, isc_stmt_handle* stmt,
                                        unsigned short dialect, XSQLDA* da) {
  FC_STATUS_CALL(isc_dsql_describe, st, stmt, dialect, da);
}

ISC_STATUS ISC_EXPORT isc_dsql_execute(ISC_STATUS* st, isc_tr_handle* tr, isc_stmt_handle* stmt,
                                       unsigned short dialect, const XSQLDA* da) {
  FC_STATUS_CALL(isc_dsql_execute, st, tr, stmt, dialect, da);
}

ISC_STATUS ISC_EXPORT isc_dsql_execute2(ISC_STATUS* st, isc_tr_handle* tr, isc_stmt_handle* stmt,
                                        unsigned short dialect, const XSQLDA* in,
                                        const XSQLDA* out) {
  FC_STATUS_CALL(isc_dsql_execute2, st, tr, stmt, dialect, in, out);
}

ISC_STATUS ISC_EXPORT isc_dsql_set_cursor_name(ISC_STATUS* st, isc_stmt_handle* stmt,
                                               const ISC_SCHAR* name, unsigned short type) {
  FC_STATUS_CALL(isc_dsql_set_cursor_name, st, stmt, name, type);
}

ISC_STATUS ISC_EXPORT isc_dsql_fetch(ISC_STATUS* st, isc_stmt_handle* stmt,
                                     unsigned short dialect, const XSQLDA* da) {
  FC_STATUS_CALL(isc_dsql_fetch, st, stmt, dialect, da);
}

ISC_STATUS ISC_EXPORT isc_dsql_free_statement(ISC_STATUS* st, isc_stmt_handle* stmt,
                                              unsigned short option) {
  FC_STATUS_CALL(isc_dsql_free_statement, st, stmt, option);
}

ISC_STATUS ISC_EXPORT isc_open_blob2(ISC_STATUS* st, isc_db_handle* db, isc_tr_handle* tr,
                                     isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT bpbLen,
                                     const ISC_UCHAR* bpb) {
  FC_STATUS_CALL(isc_open_blob2, st, db, tr, blob, id, bpbLen, bpb);
}

ISC_STATUS ISC_EXPORT isc_blob_info(ISC_STATUS* st, isc_blob_handle* blob, short itemLen,
                                    const ISC_SCHAR* items, short bufLen, ISC_SCHAR* buf) {
  FC_STATUS_CALL(isc_blob_info, st, blob, itemLen, items, bufLen, buf);
}

ISC_STATUS ISC_EXPORT isc_get_segment(ISC_STATUS* st, isc_blob_handle* blob,
                                      unsigned short* actual, unsigned short bufLen,
                                      ISC_SCHAR* buf) {
  NoteSegmentRequest(bufLen);
  // What a failed or a faked empty read delivers; the real call overwrites it.
  if (actual != nullptr) *actual = 0;
  FC_STATUS_CALL(isc_get_segment, st, blob, actual, bufLen, buf);
}

ISC_STATUS ISC_EXPORT isc_close_blob(ISC_STATUS* st, isc_blob_handle* blob) {
  FC_STATUS_CALL(isc_close_blob, st, blob);
}

ISC_STATUS ISC_EXPORT isc_create_blob2(ISC_STATUS* st, isc_db_handle* db, isc_tr_handle* tr,
                                       isc_blob_handle* blob, ISC_QUAD* id, short bpbLen,
                                       const ISC_SCHAR* bpb) {
  FC_STATUS_CALL(isc_create_blob2, st, db, tr, blob, id, bpbLen, bpb);
}

ISC_STATUS ISC_EXPORT isc_put_segment(ISC_STATUS* st, isc_blob_handle* blob, unsigned short len,
                                      const ISC_SCHAR* buf) {
  FC_STATUS_CALL(isc_put_segment, st, blob, len, buf);
}

// Helpers: counted and forwarded, never failed (they have no status vector).
#define FC_PLAIN_CALL(name, fallback, ...)        \
  do {                                            \
    decltype(&::name) fn = nullptr;               \
    Enter(k_##name, nullptr, fn);                 \
    if (fn == nullptr) return fallback;           \
    return fn(__VA_ARGS__);                       \
  } while (0)

ISC_LONG ISC_EXPORT isc_sqlcode(const ISC_STATUS* st) { FC_PLAIN_CALL(isc_sqlcode, -999, st); }

ISC_LONG ISC_EXPORT fb_interpret(ISC_SCHAR* buf, unsigned int len, const ISC_STATUS** st) {
  FC_PLAIN_CALL(fb_interpret, 0, buf, len, st);
}

ISC_LONG ISC_EXPORT isc_vax_integer(const ISC_SCHAR* p, short len) {
  FC_PLAIN_CALL(isc_vax_integer, 0, p, len);
}

void ISC_EXPORT isc_decode_sql_date(const ISC_DATE* d, void* tm) {
  FC_PLAIN_CALL(isc_decode_sql_date, , d, tm);
}

void ISC_EXPORT isc_decode_sql_time(const ISC_TIME* t, void* tm) {
  FC_PLAIN_CALL(isc_decode_sql_time, , t, tm);
}

void ISC_EXPORT isc_decode_date(const ISC_QUAD* q, void* tm) {
  FC_PLAIN_CALL(isc_decode_date, , q, tm);
}
