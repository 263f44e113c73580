// Inside the database access layer only: the statement handle's owner.
#pragma once

#include "dbaccess/internal.h"
#include "dbaccess/objects.h"

namespace dbaccess::detail {

// A statement handle owned from the moment the client writes it, with what
// is known of it: prepared, and whether its cursor is open. One still held
// on the way out is dropped, ignoring errors. On the object path the same for
// the statement interface, with the cursor's result set.
class StatementHandle {
 public:
  FB_API_HANDLE* get() { return handle_.get(); }
  StatementObject& object() { return object_; }
  ResultSetObject& cursor() { return cursor_; }
  explicit operator bool() const {
    return static_cast<bool>(handle_) || static_cast<bool>(object_);
  }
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
  // Declared after the statement, so a cursor still open goes first.
  StatementObject object_;
  ResultSetObject cursor_;
  bool prepared_ = false;
  bool cursorOpen_ = false;
};

}  // namespace dbaccess::detail
