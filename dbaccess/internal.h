// Inside the database access layer only: the client library's C API.
// Never include this from a header another layer sees.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <exception>
#include <string>

#include "dbaccess/database.h"

namespace Firebird {
class IMaster;
}

namespace dbaccess::detail {

// Every entry point we use, resolved once when the library is loaded.
struct ClientApi {
  decltype(&::isc_attach_database) attach_database;
  decltype(&::isc_database_info) database_info;
  decltype(&::isc_detach_database) detach_database;
  decltype(&::isc_start_multiple) start_multiple;
  decltype(&::isc_commit_transaction) commit_transaction;
  decltype(&::isc_rollback_transaction) rollback_transaction;
  decltype(&::isc_sqlcode) sqlcode;
  decltype(&::fb_interpret) interpret;
  decltype(&::isc_vax_integer) vax_integer;
  decltype(&::isc_dsql_alloc_statement2) dsql_alloc_statement2;
  decltype(&::isc_dsql_prepare) dsql_prepare;
  decltype(&::isc_dsql_sql_info) dsql_sql_info;
  decltype(&::isc_dsql_describe_bind) dsql_describe_bind;
  decltype(&::isc_dsql_describe) dsql_describe;
  decltype(&::isc_dsql_execute) dsql_execute;
  decltype(&::isc_dsql_execute2) dsql_execute2;
  decltype(&::isc_dsql_set_cursor_name) dsql_set_cursor_name;
  decltype(&::isc_dsql_fetch) dsql_fetch;
  decltype(&::isc_dsql_free_statement) dsql_free_statement;
  decltype(&::isc_open_blob2) open_blob2;
  decltype(&::isc_blob_info) blob_info;
  decltype(&::isc_get_segment) get_segment;
  decltype(&::isc_close_blob) close_blob;
  decltype(&::isc_create_blob2) create_blob2;
  decltype(&::isc_put_segment) put_segment;
  decltype(&::isc_decode_sql_date) decode_sql_date;
  decltype(&::isc_decode_sql_time) decode_sql_time;
  decltype(&::isc_decode_date) decode_date;
  // Optional: null in a client library without it.
  decltype(&::fb_cancel_operation) cancel_operation;
  decltype(&::isc_get_client_version) get_client_version;
  // The object interfaces' master where the library offers them
  // (fb_get_master_interface) and the settings allow them; null: every call
  // goes through the legacy entry points above.
  Firebird::IMaster* master;
};

// Loads the library named by the settings if it is not loaded yet; throws
// EIBClientError with the fixed message when it cannot be loaded.
void EnsureClientLoaded();
// The loaded entry points; only valid after EnsureClientLoaded.
const ClientApi& Client();
// Whether the database work goes through the object interfaces; chosen once
// when the library is loaded.
inline bool ObjectPath() { return Client().master != nullptr; }

// The calling thread's status vector, handed to every client call.
ISC_STATUS* StatusVector();

// The server error rule: the one place a failed client call becomes an
// error, built from the status vector the call was given.
class ServerError {
 public:
  explicit ServerError(const ISC_STATUS* status);
  [[noreturn]] void Raise() const;
  // The error to raise later (a failed commit raised after the detach).
  std::exception_ptr Capture() const;

 private:
  std::string message_;
  long sqlCode_;
  long statusCode_;
};

[[noreturn]] inline void RaiseServerError(const ISC_STATUS* status) { ServerError(status).Raise(); }

// A client call failed when it returned a value greater than 0; `status` is
// the vector the call was given.
inline void Check(const ISC_STATUS* status, ISC_STATUS result) {
  if (result > 0) RaiseServerError(status);
}

// Cleanup calls get their own vector so they never disturb an error on its way.
struct CleanupStatus {
  ISC_STATUS_ARRAY v{};
  ISC_STATUS* get() { return v; }
};

// A client handle owned from the moment the client writes it; one still held
// on the way out is released by `Release` (given `Extra` after the handle),
// ignoring errors.
template <auto ClientApi::*Release, auto... Extra>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { ReleaseQuietly(); }

  FB_API_HANDLE* get() { return &handle_; }
  explicit operator bool() const { return handle_ != 0; }
  // The client gave it up already (a successful end, or a failed start).
  void Forget() { handle_ = 0; }
  void ReleaseQuietly() noexcept {
    if (handle_ == 0) return;
    CleanupStatus status;
    (Client().*Release)(status.get(), &handle_, Extra...);
    handle_ = 0;
  }

 private:
  FB_API_HANDLE handle_ = 0;
};

using Attachment = OwnedHandle<&ClientApi::detach_database>;
using TransactionHandle = OwnedHandle<&ClientApi::rollback_transaction>;
using BlobHandle = OwnedHandle<&ClientApi::close_blob>;

// A client handle as the bits TCallCancel keeps.
std::uintptr_t HandleBits(FB_API_HANDLE handle);

// Whether a status vector holds the given error code anywhere in its clusters.
bool StatusHolds(const ISC_STATUS* status, ISC_STATUS code);

isc_db_handle* DbHandle(TIBDatabase& database);
isc_tr_handle* TrHandle(TIBTransaction& transaction);

// Something holding a statement on a connection and a transaction (a query).
// The transaction and the connection tell it before they end or detach.
class StatementUser {
 public:
  // Close an open cursor, release the statement handle, mark unprepared.
  // Errors are ignored: this runs on the way to ending or detaching.
  virtual void ReleaseStatement() noexcept = 0;
  // The connection or transaction is being destroyed, already closed or
  // ended and with this user unlinked: forget it, never touch it again.
  virtual void DatabaseDestroyed(TIBDatabase& database) noexcept { (void)database; }
  virtual void TransactionDestroyed(TIBTransaction& transaction) noexcept { (void)transaction; }

 protected:
  ~StatementUser() = default;
};

void Link(TIBDatabase& database, StatementUser* user);
void Unlink(TIBDatabase& database, StatementUser* user) noexcept;
void Link(TIBTransaction& transaction, StatementUser* user);
void Unlink(TIBTransaction& transaction, StatementUser* user) noexcept;

}  // namespace dbaccess::detail
