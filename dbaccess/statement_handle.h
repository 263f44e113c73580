// Inside the database access layer only: the statement handle's owner.
#pragma once

#include "dbaccess/internal.h"

namespace dbaccess::detail {

// A statement handle owned from the moment the client writes it, with what
// is known of it: prepared, and whether its cursor is open. One still held
// on the way out is dropped, ignoring errors.
class StatementHandle {
 public:
  FB_API_HANDLE* get() { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  bool Prepared() const { return prepared_; }
  void SetPrepared() { prepared_ = true; }
  void SetCursorOpen() { cursorOpen_ = true; }

  // Closes an open cursor, ignoring errors (on the way to an error or an end).
  void CloseCursorQuietly() noexcept;
  // Closes an open cursor; a failure is raised, except that the handle or
  // the cursor was already gone. The cursor counts as closed either way.
  void CloseCursor();
  // Releases the handle, ignoring errors; nothing is prepared afterwards.
  void DropQuietly() noexcept;
  // Releases the handle; a failure other than a handle already gone is
  // raised and leaves everything as it was.
  void Drop();

 private:
  OwnedHandle<&ClientApi::dsql_free_statement, DSQL_drop> handle_;
  bool prepared_ = false;
  bool cursorOpen_ = false;
};

}  // namespace dbaccess::detail
