/*
 * Ends cursors and statements on two paths, the legacy handle and the object interfaces. Closing
 * keeps the statement prepared for another run, while dropping also clears the prepared state. The
 * quiet variants ignore errors so that they can run during cleanup, and the others raise them
 * unless the thing to release was already gone.
 */
#include "dbaccess/statement_handle.h"

namespace dbaccess::detail {

void StatementHandle::CloseCursorQuietly() noexcept {
  cursor_.ReleaseQuietly();
  if (cursorOpen_ && handle_) {
    CleanupStatus status;
    Client().dsql_free_statement(status.get(), handle_.get(), DSQL_close);
  }
  cursorOpen_ = false;
}

void StatementHandle::CloseCursor() {
  if (cursor_) {
    // Cleared before the call, so the cursor counts as closed even when an error is raised below.
    cursorOpen_ = false;
    ObjectStatus status;
    cursor_->close(&status);
    if (!status.Failed()) {
      cursor_.Forget();
      return;
    }
    cursor_.Abandon();
    const ISC_STATUS* vector = status.Vector();
    if (!StatusHolds(vector, isc_bad_stmt_handle) && !StatusHolds(vector, isc_dsql_cursor_close_err))
      RaiseServerError(vector);
    return;
  }
  if (!cursorOpen_ || !handle_) return;
  cursorOpen_ = false;
  ISC_STATUS* status = StatusVector();
  if (Client().dsql_free_statement(status, handle_.get(), DSQL_close) > 0 &&
      !StatusHolds(status, isc_bad_stmt_handle) && !StatusHolds(status, isc_dsql_cursor_close_err))
    RaiseServerError(status);
}

void StatementHandle::DropQuietly() noexcept {
  cursor_.ReleaseQuietly();
  object_.ReleaseQuietly();
  handle_.ReleaseQuietly();
  prepared_ = false;
  cursorOpen_ = false;
}

void StatementHandle::Drop() {
  if (object_) {
    cursor_.ReleaseQuietly();
    ObjectStatus status;
    object_->free(&status);
    if (status.Failed()) {
      const ISC_STATUS* vector = status.Vector();
      // Raising comes before object_ is given up and the flags are cleared, so after a real
      // failure the statement is still held and prepared.
      if (!StatusHolds(vector, isc_bad_stmt_handle)) RaiseServerError(vector);
      object_.Abandon();
    } else {
      object_.Forget();
    }
  }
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
