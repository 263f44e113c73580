#include "dbaccess/statement_handle.h"

namespace dbaccess::detail {

void StatementHandle::CloseCursorQuietly() noexcept {
  if (cursorOpen_ && handle_ != 0) {
    CleanupStatus status;
    Client().dsql_free_statement(status.get(), &handle_, DSQL_close);
  }
  cursorOpen_ = false;
}

void StatementHandle::CloseCursor() {
  if (!cursorOpen_ || handle_ == 0) return;
  cursorOpen_ = false;
  ISC_STATUS* status = StatusVector();
  if (Client().dsql_free_statement(status, &handle_, DSQL_close) > 0 &&
      !StatusHolds(status, isc_bad_stmt_handle) && !StatusHolds(status, isc_dsql_cursor_close_err))
    RaiseServerError(status);
}

void StatementHandle::DropQuietly() noexcept {
  if (handle_ != 0) {
    CleanupStatus status;
    Client().dsql_free_statement(status.get(), &handle_, DSQL_drop);
    handle_ = 0;
  }
  prepared_ = false;
  cursorOpen_ = false;
}

void StatementHandle::Drop() {
  if (handle_ != 0) {
    ISC_STATUS* status = StatusVector();
    if (Client().dsql_free_statement(status, &handle_, DSQL_drop) > 0 &&
        !StatusHolds(status, isc_bad_stmt_handle))
      RaiseServerError(status);
    handle_ = 0;
  }
  prepared_ = false;
  cursorOpen_ = false;
}

}  // namespace dbaccess::detail
