// Loading the client library and turning its status vectors into errors.
#include <atomic>
#include <mutex>
#include <string>

#include "dbaccess/config.h"
#include "dbaccess/database.h"
#include "dbaccess/dynlib.h"
#include "dbaccess/errors.h"
#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess::detail {

namespace {

std::mutex loadMutex;
std::atomic<bool> loaded{false};
// Filled in one assignment under loadMutex before loaded becomes true, and not written after that,
// so Client() can hand it out without a lock once EnsureClientLoaded has returned.
ClientApi api{};

// Leaves entry untouched when the symbol is missing, so an optional entry point keeps the null it
// was initialised with.
template <typename F>
bool Resolve(void* library, const char* name, F& entry) {
  void* address = LibrarySymbol(library, name);
  if (address == nullptr) return false;
  entry = reinterpret_cast<F>(address);
  return true;
}

bool ResolveAll(void* library, ClientApi& out) {
  return Resolve(library, "isc_attach_database", out.attach_database) &&
         Resolve(library, "isc_database_info", out.database_info) &&
         Resolve(library, "isc_detach_database", out.detach_database) &&
         Resolve(library, "isc_start_multiple", out.start_multiple) &&
         Resolve(library, "isc_commit_transaction", out.commit_transaction) &&
         Resolve(library, "isc_rollback_transaction", out.rollback_transaction) &&
         Resolve(library, "isc_sqlcode", out.sqlcode) &&
         Resolve(library, "fb_interpret", out.interpret) &&
         Resolve(library, "isc_vax_integer", out.vax_integer) &&
         Resolve(library, "isc_dsql_alloc_statement2", out.dsql_alloc_statement2) &&
         Resolve(library, "isc_dsql_prepare", out.dsql_prepare) &&
         Resolve(library, "isc_dsql_sql_info", out.dsql_sql_info) &&
         Resolve(library, "isc_dsql_describe_bind", out.dsql_describe_bind) &&
         Resolve(library, "isc_dsql_describe", out.dsql_describe) &&
         Resolve(library, "isc_dsql_execute", out.dsql_execute) &&
         Resolve(library, "isc_dsql_execute2", out.dsql_execute2) &&
         Resolve(library, "isc_dsql_set_cursor_name", out.dsql_set_cursor_name) &&
         Resolve(library, "isc_dsql_fetch", out.dsql_fetch) &&
         Resolve(library, "isc_dsql_free_statement", out.dsql_free_statement) &&
         Resolve(library, "isc_open_blob2", out.open_blob2) &&
         Resolve(library, "isc_blob_info", out.blob_info) &&
         Resolve(library, "isc_get_segment", out.get_segment) &&
         Resolve(library, "isc_close_blob", out.close_blob) &&
         Resolve(library, "isc_create_blob2", out.create_blob2) &&
         Resolve(library, "isc_put_segment", out.put_segment) &&
         Resolve(library, "isc_decode_sql_date", out.decode_sql_date) &&
         Resolve(library, "isc_decode_sql_time", out.decode_sql_time) &&
         Resolve(library, "isc_decode_date", out.decode_date);
}

constexpr unsigned kLineBuffer = 20480;

}  // namespace

void EnsureClientLoaded() {
  if (loaded.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(loadMutex);
  if (loaded.load(std::memory_order_relaxed)) return;
  // Once loaded the library stays: its own threads may still run at unload.
  void* library = OpenLibrary(CurrentConfig().clientLibrary.c_str());
  ClientApi resolved{};
  if (library == nullptr || !ResolveAll(library, resolved)) {
    // Taken at once: closing the library may change it.
    const std::string reason = LoaderError();
    if (library != nullptr) CloseLibrary(library);
    // The first line stays as callers have matched it; the second says why.
    throw EIBClientError(
        "InterBase library gds32.dll not found in the path. Please install InterBase to use "
        "this functionality\r\nTried \"" + CurrentConfig().clientLibrary + "\": " + reason);
  }
  // Older client libraries lack it; a call's deadline then stops the work
  // only between client calls.
  Resolve(library, "fb_cancel_operation", resolved.cancel_operation);
  Resolve(library, "isc_get_client_version", resolved.get_client_version);
  // The object interfaces wherever the library has them, unless the
  // settings keep to the legacy calls: chosen here, once for the load.
  decltype(&fb::fb_get_master_interface) master = nullptr;
  if (CurrentConfig().clientInterface == ClientInterface::kAuto &&
      Resolve(library, "fb_get_master_interface", master)) {
    resolved.master = master();
  }
  api = resolved;
  loaded.store(true, std::memory_order_release);
}

const ClientApi& Client() { return api; }

fb::IMaster* Master() { return api.master; }

// One vector per thread, shared by its callers: the next client call given it overwrites the
// error, so turn a failure into an exception first.
ISC_STATUS* StatusVector() {
  thread_local ISC_STATUS_ARRAY vector{};
  return vector;
}

// Copies the codes and the full text out of status, so the vector may be reused once the object
// exists.
ServerError::ServerError(const ISC_STATUS* status) {
  const ClientApi& client = Client();
  sqlCode_ = client.sqlcode(status);
  statusCode_ = static_cast<long>(status[1]);

  std::string line(kLineBuffer, '\0');
  const ISC_STATUS* cursor = status;
  // fb_interpret moves cursor past one message per call and returns 0 when none is left.
  while (client.interpret(line.data(), kLineBuffer, &cursor) > 0) {
    if (!message_.empty() && message_.back() != '\n') message_ += "\r\n";
    message_.append(line.c_str());
  }
  if (!message_.empty() && message_.back() == '.') message_.pop_back();
}

void ServerError::Raise() const {
  if (sqlCode_ == -551) throw EIBInterBaseRoleError(message_, sqlCode_, statusCode_);
  throw EIBInterBaseError(message_, sqlCode_, statusCode_);
}

// Makes the exception Raise would throw, but hands it back, so that the noexcept EndOnBehalf can
// pass a failed commit's error on to Close. Both must choose the class by the same code. Building
// it can itself run out of memory, which the caller has to catch.
std::exception_ptr ServerError::Capture() const {
  if (sqlCode_ == -551)
    return std::make_exception_ptr(EIBInterBaseRoleError(message_, sqlCode_, statusCode_));
  return std::make_exception_ptr(EIBInterBaseError(message_, sqlCode_, statusCode_));
}

// Walks the vector cluster by cluster, so a number or address inside an argument is not mistaken
// for an error code. For a gds code, a counted string and a second gds code, i goes 0, 2, 5 and
// stops at the end mark at 7.
bool StatusHolds(const ISC_STATUS* status, ISC_STATUS code) {
  std::size_t i = 0;
  while (i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end) {
    const ISC_STATUS type = status[i];
    if (type == isc_arg_gds && status[i + 1] == code) return true;
    // A counted string takes its length and its address.
    i += type == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

}  // namespace dbaccess::detail

namespace dbaccess {

// Answers false until the load has finished; only then is the chosen path settled.
bool ClientObjectInterfaces() {
  return detail::loaded.load(std::memory_order_acquire) && detail::ObjectPath();
}

ClientDescription DescribeClient() {
  detail::EnsureClientLoaded();
  ClientDescription d;
  const detail::ClientApi& api = detail::Client();
  d.file = detail::ModuleFileOf(reinterpret_cast<const void*>(api.attach_database));
  if (api.get_client_version != nullptr) {
    // The client writes a short line and takes no size; the room is ample.
    char text[256] = {};
    api.get_client_version(text);
    text[sizeof text - 1] = '\0';
    d.version = text;
  }
  d.objectInterfaces = detail::ObjectPath();
  return d;
}

}  // namespace dbaccess
