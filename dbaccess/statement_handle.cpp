#include "dbaccess/statement_handle.h"

namespace dbaccess::detail {

void StatementHandle::CloseCursorQuietly() noexcept {
  if (cursorOpen_ && handle_) {
    CleanupStatus status;
    Client().dsql_free_statement(status.get(), handle_.get(), DSQL_close);
  }
  cursorOpen_ = false;
}

void StatementHandle::CloseCursor() {
  if (!cursorOpen_ || !handle_) return;
  cursorOpen_ = false;
  ISC_STATUS* status = StatusVector();
  if (Client().dsql_free_statement(status, handle_.get(), DSQL_close) > 0 &&
      !StatusHolds(status, isc_bad_stmt_handle) && !StatusHolds(status, isc_dsql_cursor_close_err))
    RaiseServerError(status);
}

void StatementHandle::DropQuietly() noexcept {
  handle_.ReleaseQuietly();
  prepared_ = false;
  cursorOpen_ = false;
}

void StatementHandle::Drop() {
  if (handle_) {
    ISC_STATUS* status = StatusVector();
    if (Client().dsql_free_statement(status, handle_.get(), DSQL_drop) > 0 &&
        !StatusHolds(status, isc_bad_stmt_handle))
      RaiseServerError(status);
    handle_.Forget();
  }
  prepared_ = false;
  cursorOpen_ = false;
}

}  // namespace dbaccess::detail
