/* The object interface of the fake client library: fb_get_master_interface
   gives a master whose dispatcher attaches (the same modes as the legacy
   half), starts a transaction, prepares the one select, describes it,
   fetches its rows and fails the way the modes say, with every object laid
   out and called as fake_objects.h describes.

   Every call is logged as "<interface>::<method> ..." in the shared log; a
   call on an object other than the one the method belongs to, on an object
   already released, or through the object's first word (where a caller
   that took it for the vtable would land) is logged as "BAD ...", and so is
   an attach while an earlier call still holds an object. Errors reach the
   caller through its own status object, by its setErrors. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_client.h"
#include "fake_objects.h"

/* ---- objects ------------------------------------------------------------ */

typedef struct Fake {
  /* Has to stay the first member: the address of a Fake is then also the address of its
     FakeObject, which is how callers' pointers reach the methods below as Fake*. */
  FakeObject object;
  const char* name;
  /* A plain int with no lock around it, so the counts hold for calls made one after another, not
     for calls from several threads at once. */
  int refs; /* 0: not given out */
} Fake;

/* Reached only by a caller that reads an object's first word as its vtable. */
static void Trap(void) { Log("BAD a method called through an object's first word"); }
/* Every static object below carries this table as its first word and its real table as the second.
   A caller that skips one level of indirection therefore lands in Trap and leaves a log line
   instead of jumping to a wild address. */
static const FakeVTable kTrap = {
    NULL, 0,
    {Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap,
     Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap, Trap}};

static FakeVTable g_masterTable, g_providerTable, g_attachmentTable, g_transactionTable,
    g_statementTable, g_cursorTable, g_metadataTable, g_statusTable, g_builderTable;

static Fake g_master = {{&kTrap, &g_masterTable}, "IMaster", 1};
static Fake g_provider = {{&kTrap, &g_providerTable}, "IProvider", 0};
static Fake g_attachment = {{&kTrap, &g_attachmentTable}, "IAttachment", 0};
static Fake g_transaction = {{&kTrap, &g_transactionTable}, "ITransaction", 0};
static Fake g_statement = {{&kTrap, &g_statementTable}, "IStatement", 0};
static Fake g_cursor = {{&kTrap, &g_cursorTable}, "IResultSet", 0};
static Fake g_output = {{&kTrap, &g_metadataTable}, "IMessageMetadata (output)", 0};
static Fake g_input = {{&kTrap, &g_metadataTable}, "IMessageMetadata (input)", 0};
/* The input as the add-in's values go, made by the builder. */
static Fake g_bound = {{&kTrap, &g_metadataTable}, "IMessageMetadata (bound)", 0};
static Fake g_builder = {{&kTrap, &g_builderTable}, "IMetadataBuilder", 0};

/* The objects of one call of the add-in, in the order they are made. */
static Fake* const kCallObjects[] = {&g_attachment, &g_transaction, &g_statement, &g_input,
                                     &g_output,     &g_cursor,      &g_builder,   &g_bound};

/* The builder's items, from the input's, as its setters leave them. */
static FakeColumn g_built[8];

static int IsMetadata(const void* self) {
  return self == &g_input || self == &g_output || self == &g_bound;
}

/* Whether `self` is `expected` and given out; logs what is wrong. */
static int Given(const void* self, const Fake* expected, const char* method) {
  if (IsMetadata(self)) {
    if (expected != &g_output) {
      Log("BAD %s::%s called on %s", expected->name, method, ((const Fake*)self)->name);
      return 0;
    }
    expected = self;
  }
  if (self != expected) {
    Log("BAD %s::%s called on %p, not on the object given out", expected->name, method, self);
    return 0;
  }
  if (expected->refs <= 0) {
    Log("BAD %s::%s called after its release", expected->name, method);
    return 0;
  }
  return 1;
}

/* For objects that may be held once at a time. A second giving out is logged but still goes
   through, and the count restarts at 1 whatever it was before. */
static void GiveOut(Fake* f) {
  if (f->refs > 0) Log("BAD %s given out again while held", f->name);
  f->refs = 1;
}

/* Counts on `self`, not on `object`: for metadata `object` is &g_output even when the input is
   meant. A call that Given refuses leaves the count alone. */
static void AddRef(Fake* self, const Fake* object) {
  if (Given(self, object, "addRef")) ++self->refs;
}

/* The caller's status: its setErrors, through its own vtable. */
static void SetErrors(FakeObject* status, const intptr_t* vector) {
  /* With no status there is nowhere to put the error, so it is logged and dropped. Otherwise the
     call goes through the status's second word, which also works for a status the caller
     implements itself. */
  if (status == NULL) {
    Log("BAD a call without a status");
    return;
  }
  ((const FakeStatusVTable*)status->vtable)->setErrors(status, vector);
}

static void Fail(FakeObject* status, intptr_t code) {
  /* The vector lives on this stack frame and is gone when Fail returns, so the status's setErrors
     must copy whatever it wants to keep. */
  const intptr_t vector[] = {isc_arg_gds, code, isc_arg_end};
  SetErrors(status, vector);
}

/* ---- IStatus, for a caller that asks the master for one ----------------- */

typedef struct Status {
  /* First member again, so the FakeObject* handed to the caller converts back to Status*, and
     StatusDispose can free that same pointer. */
  FakeObject object;
  intptr_t errors[20];
  intptr_t warnings[20];
} Status;

/* The vector for "no error": its second word is 0, and that word is what StatusGetState tests. */
static const intptr_t kClean[] = {isc_arg_gds, 0, isc_arg_end};

static void Copy(intptr_t* to, unsigned length, const intptr_t* from) {
  unsigned n = 0;
  /* Moves a tag and its value together and looks for the end mark only where a tag stands. In
     {isc_arg_gds, 0, isc_arg_end} the 0 in the middle is copied as a value and the copy stops at n
     = 2. */
  while (n < length && n + 1 < 20 && from[n] != isc_arg_end) {
    to[n] = from[n];
    to[n + 1] = from[n + 1];
    n += 2;
  }
  to[n] = isc_arg_end;
  /* An empty vector or a length of 0 leaves n at 0. The full clean vector is then stored, so that
     the second word is a defined 0 for StatusGetState. */
  if (n == 0) memcpy(to, kClean, sizeof kClean);
}

/* Counterpart of NewStatus: a status has no reference count, so one dispose ends it, along with
   the pointers getErrors and getWarnings returned. */
static void FAKE_CARG StatusDispose(FakeObject* self) { free(self); }
static void FAKE_CARG StatusInit(FakeObject* self) {
  Status* s = (Status*)self;
  /* Rewrites the first three words and no more. Older words may remain behind the end mark, where
     a reader of the vector does not go. */
  memcpy(s->errors, kClean, sizeof kClean);
  memcpy(s->warnings, kClean, sizeof kClean);
}
static unsigned FAKE_CARG StatusGetState(const FakeObject* self) {
  const Status* s = (const Status*)self;
  /* Bit 2 stands for errors and bit 1 for warnings, so both together give 3. After Fail with a
     nonzero code on a fresh status the result is 2. */
  return (s->errors[1] != 0 ? 2u : 0u) | (s->warnings[1] != 0 ? 1u : 0u);
}
static void FAKE_CARG StatusSetErrors2(FakeObject* self, unsigned length, const intptr_t* value) {
  Copy(((Status*)self)->errors, length, value);
}
static void FAKE_CARG StatusSetWarnings2(FakeObject* self, unsigned length, const intptr_t* value) {
  Copy(((Status*)self)->warnings, length, value);
}
static void FAKE_CARG StatusSetErrors(FakeObject* self, const intptr_t* value) {
  /* This form gets no length from the caller, so the end mark in the vector itself has to stop the
     copy. */
  Copy(((Status*)self)->errors, 20, value);
}
static void FAKE_CARG StatusSetWarnings(FakeObject* self, const intptr_t* value) {
  Copy(((Status*)self)->warnings, 20, value);
}
static const intptr_t* FAKE_CARG StatusGetErrors(const FakeObject* self) {
  /* Points into the status instead of at a copy: the next setErrors or init changes what the
     caller sees. */
  return ((const Status*)self)->errors;
}
static const intptr_t* FAKE_CARG StatusGetWarnings(const FakeObject* self) {
  return ((const Status*)self)->warnings;
}
static FakeObject* NewStatus(void) {
  Status* s = malloc(sizeof *s);
  if (s == NULL) return NULL;
  s->object.dummy = &kTrap;
  s->object.vtable = &g_statusTable;
  /* malloc leaves both vectors undefined, so they are set clean before the status goes out;
     otherwise getState could report an error nobody set. */
  StatusInit(&s->object);
  return &s->object;
}
static FakeObject* FAKE_CARG StatusClone(const FakeObject* self) {
  FakeObject* copy = NewStatus();
  /* Copies the head along with both vectors, which is harmless because every status from NewStatus
     has the same two head words. `self` must be such a status, since sizeof(Status) bytes are read
     from it. */
  if (copy != NULL) memcpy(copy, self, sizeof(Status));
  return copy;
}

/* ---- IMaster ------------------------------------------------------------ */

static FakeObject* FAKE_CARG MasterGetStatus(Fake* self) {
  Given(self, &g_master, "getStatus");
  return NewStatus();
}
static Fake* FAKE_CARG MasterGetDispatcher(Fake* self) {
  if (!Given(self, &g_master, "getDispatcher")) return NULL;
  Log("IMaster::getDispatcher");
  ++g_provider.refs;
  return &g_provider;
}
/* What the fake does not offer: asked for, it is a fault of the test. */
static void* FAKE_CARG MasterNone(Fake* self) {
  Given(self, &g_master, "(unoffered)");
  Log("BAD IMaster: a service the fake does not offer");
  return NULL;
}
static int FAKE_CARG MasterServerMode(Fake* self, int mode) {
  Given(self, &g_master, "serverMode");
  return mode;
}
static unsigned char FAKE_CARG MasterGetProcessExiting(Fake* self) {
  Given(self, &g_master, "getProcessExiting");
  return 0;
}

/* ---- reference counts --------------------------------------------------- */

#define FAKE_REFCOUNT(prefix, object)                                    \
  static void FAKE_CARG prefix##AddRef(Fake* self) { AddRef(self, &object); } \
  static int FAKE_CARG prefix##Release(Fake* self) {                     \
    if (!Given(self, &object, "release")) return 0;                      \
    return --self->refs;                                                 \
  }
FAKE_REFCOUNT(Provider, g_provider)
FAKE_REFCOUNT(Attachment, g_attachment)
FAKE_REFCOUNT(Transaction, g_transaction)
FAKE_REFCOUNT(Statement, g_statement)
FAKE_REFCOUNT(Cursor, g_cursor)
FAKE_REFCOUNT(Metadata, g_output)
FAKE_REFCOUNT(Builder, g_builder)
#undef FAKE_REFCOUNT

/* A method the fake does not offer: every one of them takes a status
   second, which gets the error. */
#define FAKE_UNOFFERED(prefix, iface)                                              \
  static void* FAKE_CARG prefix##Unoffered(Fake* self, FakeObject* status) {       \
    (void)self;                                                                    \
    Log("BAD " iface ": a method the fake does not offer");                        \
    Fail(status, isc_wish_list);                                                   \
    return NULL;                                                                   \
  }
FAKE_UNOFFERED(Provider, "IProvider")
FAKE_UNOFFERED(Attachment, "IAttachment")
FAKE_UNOFFERED(Transaction, "ITransaction")
FAKE_UNOFFERED(Statement, "IStatement")
FAKE_UNOFFERED(Cursor, "IResultSet")
FAKE_UNOFFERED(Metadata, "IMessageMetadata")
FAKE_UNOFFERED(Builder, "IMetadataBuilder")
#undef FAKE_UNOFFERED

/* ---- IProvider ---------------------------------------------------------- */

static void FAKE_CARG ProviderSetOwner(Fake* self, void* owner) {
  /* The owner is not stored, which is why getOwner below answers NULL whatever was set. */
  Given(self, &g_provider, "setOwner");
  (void)owner;
}
static void* FAKE_CARG ProviderGetOwner(Fake* self) {
  Given(self, &g_provider, "getOwner");
  return NULL;
}

static Fake* FAKE_CARG ProviderAttachDatabase(Fake* self, FakeObject* status, const char* name,
                                              unsigned dpbLength, const unsigned char* dpb) {
  /* Logged ahead of the checks, so a refused or failing attach shows in the log as well. `name`
     must be a zero-terminated string, as its length is taken here. */
  const char* file = LogAttach("IProvider::attachDatabase", name, strlen(name),
                               (const char*)dpb, dpbLength);
  /* Each attach begins a new call, so whatever the previous one still holds is reported and then
     reset to 0. The reset keeps one leak from being reported again at later attaches. It comes
     before the error mode is looked at, so an attach meant to fail reports leaks too. */
  for (size_t i = 0; i < sizeof kCallObjects / sizeof kCallObjects[0]; ++i) {
    if (kCallObjects[i]->refs > 0) Log("BAD an earlier call left %s held", kCallObjects[i]->name);
    kCallObjects[i]->refs = 0;
  }
  if (!Given(self, &g_provider, "attachDatabase")) return NULL;
  /* The failing attach gives nothing out, so the caller has no attachment to detach or release
     afterwards. */
  if (Mode("attach-error")) {
    ISC_STATUS vector[16];
    AttachError(vector, file);
    SetErrors(status, vector);
    return NULL;
  }
  /* The loop above has just set the count to 0, so this never logs a double giving out. */
  GiveOut(&g_attachment);
  return &g_attachment;
}

/* ---- IAttachment -------------------------------------------------------- */

static void FAKE_CARG AttachmentGetInfo(Fake* self, FakeObject* status, unsigned itemsLength,
                                        const unsigned char* items, unsigned bufferLength,
                                        unsigned char* buffer) {
  /* The items asked for are logged but do not shape the answer: any request gets the dialect. */
  Log("IAttachment::getInfo items=%s", Hex((const char*)items, itemsLength));
  if (!Given(self, &g_attachment, "getInfo")) { Fail(status, isc_bad_db_handle); return; }
  /* isc_info_db_sql_dialect, length 1, dialect 3, end */
  const unsigned char answer[] = {isc_info_db_sql_dialect, 1, 0, 3, isc_info_end};
  /* The answer takes five bytes: the tag, the length 1 as two bytes with the low one first, the
     value 3 and the end mark. A shorter buffer gets the error and is left untouched. */
  if (bufferLength < sizeof answer) { Fail(status, isc_random); return; }
  memcpy(buffer, answer, sizeof answer);
}

static Fake* FAKE_CARG AttachmentStartTransaction(Fake* self, FakeObject* status,
                                                  unsigned tpbLength, const unsigned char* tpb) {
  /* The parameter block is only written to the log; its content has no effect on the transaction
     given out. */
  Log("IAttachment::startTransaction tpb=%s", Hex((const char*)tpb, tpbLength));
  if (!Given(self, &g_attachment, "startTransaction")) {
    Fail(status, isc_bad_db_handle);
    return NULL;
  }
  GiveOut(&g_transaction);
  return &g_transaction;
}

static Fake* FAKE_CARG AttachmentPrepare(Fake* self, FakeObject* status, Fake* transaction,
                                         unsigned length, const char* sql, unsigned dialect,
                                         unsigned flags) {
  /* A length of 0 means that the text is zero-terminated. With any other length exactly that many
     bytes are read, and no terminator is needed. */
  const size_t n = length != 0 ? length : strlen(sql);
  Log("IAttachment::prepare dialect=%u sql=%s", dialect, Hex(sql, n));
  (void)flags;
  /* The attachment is checked first, and a bad one skips the check of the transaction, so one
     wrong call logs one BAD line. The text itself is not parsed: any SQL yields the same
     statement. */
  if (!Given(self, &g_attachment, "prepare") || !Given(transaction, &g_transaction, "(prepare in)")) {
    Fail(status, isc_bad_db_handle);
    return NULL;
  }
  GiveOut(&g_statement);
  return &g_statement;
}

static void FAKE_CARG AttachmentCancelOperation(Fake* self, FakeObject* status, int option) {
  /* Leaves a trace and nothing else: no fetch is interrupted and no count changes. */
  Log("IAttachment::cancelOperation option=%d", option);
  if (!Given(self, &g_attachment, "cancelOperation")) Fail(status, isc_bad_db_handle);
}

static void FAKE_CARG AttachmentDetach(Fake* self, FakeObject* status) {
  Log("IAttachment::detach");
  if (!Given(self, &g_attachment, "detach")) { Fail(status, isc_bad_db_handle); return; }
  /* The wrong order is logged, yet the detach still succeeds, so the rest of the caller's cleanup
     can be observed. */
  if (g_transaction.refs > 0) Log("BAD detach with the transaction still held");
  if (g_statement.refs > 0) Log("BAD detach with a statement still held");
  /* Detach uses up the reference that attachDatabase gave. With no addRef in between the count
     goes from 1 to 0, and a release after it is logged as BAD. When detach fails the reference
     remains the caller's. */
  --g_attachment.refs; /* released on success */
}

/* ---- ITransaction ------------------------------------------------------- */

static void EndTransaction(Fake* self, FakeObject* status, const char* how) {
  Log("ITransaction::%s", how);
  if (!Given(self, &g_transaction, how)) { Fail(status, isc_bad_trans_handle); return; }
  if (g_cursor.refs > 0) Log("BAD %s with a result set still open", how);
  --g_transaction.refs; /* released on success */
}
static void FAKE_CARG TransactionCommit(Fake* self, FakeObject* status) {
  AtCommit();
  EndTransaction(self, status, "commit");
}
static void FAKE_CARG TransactionRollback(Fake* self, FakeObject* status) {
  EndTransaction(self, status, "rollback");
}

/* ---- message layouts --------------------------------------------------- */

/* Where each column and its null flag (two bytes) stand in the output
   message, as a server lays them out: each value aligned to its type, its
   flag after it (for the plain select: AMOUNT at 0, flag at 8; NAME at 10,
   flag at 32; 34 bytes). Returns the message's length. */
enum { kMaxColumns = 8 };
typedef struct Place {
  /* Byte offsets from the start of the message buffer. */
  unsigned offset, nullOffset;
} Place;

/* The columns of a metadata object: the output's, the input's, the bound ones. */
static int CountOf(const void* meta) {
  if (meta == &g_output) return Columns() < kMaxColumns ? Columns() : kMaxColumns;
  return Inputs();
}
static FakeColumn ColumnOfMeta(const void* meta, int i) {
  if (meta == &g_output) return ColumnAt(i);
  return meta == &g_bound ? g_built[i] : InputAt(i);
}

static unsigned LayoutOf(const void* meta, Place* places) {
  unsigned at = 0;
  for (int i = 0; i < CountOf(meta); ++i) {
    const FakeColumn c = ColumnOfMeta(meta, i);
    const unsigned align = c.type == SQL_VARYING ? 2 : c.length >= 8 ? 8 : c.length >= 4 ? 4 : 1;
    at = (at + align - 1) / align * align;
    places[i].offset = at;
    at += (unsigned)c.length + (c.type == SQL_VARYING ? 2 : 0);
    at = (at + 1) / 2 * 2;
    places[i].nullOffset = at;
    at += 2;
  }
  return at;
}

static unsigned Layout(Place* places) { return LayoutOf(&g_output, places); }

/* The input message as the add-in sent it, by the metadata it gave. */
static void LogMessage(const Fake* in, const void* message) {
  if (in == NULL) return;
  Place places[kMaxColumns];
  LayoutOf(in, places);
  const char* m = message;
  for (int i = 0; i < CountOf(in); ++i) {
    const FakeColumn c = ColumnOfMeta(in, i);
    short null;
    memcpy(&null, m + places[i].nullOffset, sizeof null);
    LogInput(i, c.type, c.length, c.scale, c.type == SQL_VARYING ? c.charSet : 0, null,
             m + places[i].offset);
  }
}

/* ---- IStatement --------------------------------------------------------- */

static void FAKE_CARG StatementGetInfo(Fake* self, FakeObject* status, unsigned itemsLength,
                                       const unsigned char* items, unsigned bufferLength,
                                       unsigned char* buffer) {
  Log("IStatement::getInfo items=%s", Hex((const char*)items, itemsLength));
  if (!Given(self, &g_statement, "getInfo")) { Fail(status, isc_bad_stmt_handle); return; }
  if (itemsLength > 0 && items[0] == isc_info_sql_records) {
    /* One row inserted. */
    const unsigned char records[] = {isc_info_sql_records, 7, 0, isc_info_req_insert_count, 4, 0,
                                     1, 0, 0, 0, isc_info_end};
    if (bufferLength < sizeof records) { Fail(status, isc_random); return; }
    memcpy(buffer, records, sizeof records);
    return;
  }
  /* isc_info_sql_stmt_type, length 4, the kind, end */
  const unsigned char answer[] = {
      isc_info_sql_stmt_type, 4, 0,
      Returning() ? isc_info_sql_stmt_exec_procedure : isc_info_sql_stmt_select, 0, 0, 0,
      isc_info_end};
  if (bufferLength < sizeof answer) { Fail(status, isc_random); return; }
  memcpy(buffer, answer, sizeof answer);
}

static unsigned FAKE_CARG StatementGetType(Fake* self, FakeObject* status) {
  Log("IStatement::getType");
  if (!Given(self, &g_statement, "getType")) Fail(status, isc_bad_stmt_handle);
  return Returning() ? isc_info_sql_stmt_exec_procedure : isc_info_sql_stmt_select;
}

static unsigned FAKE_CARG StatementGetFlags(Fake* self, FakeObject* status) {
  Log("IStatement::getFlags");
  /* Same rule as getType: the flag value is returned even when the status holds an error. */
  if (!Given(self, &g_statement, "getFlags")) Fail(status, isc_bad_stmt_handle);
  return 1; /* FLAG_HAS_CURSOR */
}

static Fake* Metadata(Fake* self, FakeObject* status, Fake* which, const char* method) {
  Log("IStatement::%s", method);
  if (!Given(self, &g_statement, method)) {
    Fail(status, isc_bad_stmt_handle);
    return NULL;
  }
  /* The same metadata may be asked for repeatedly, so this counts up where GiveOut would complain.
     Two calls of getOutputMetadata need two releases. The count is separate from the statement's:
     freeing the statement does not release its metadata. */
  if (which->refs > 0)
    ++which->refs;
  else
    which->refs = 1;
  return which;
}
static Fake* FAKE_CARG StatementGetInputMetadata(Fake* self, FakeObject* status) {
  return Metadata(self, status, &g_input, "getInputMetadata");
}
static Fake* FAKE_CARG StatementGetOutputMetadata(Fake* self, FakeObject* status) {
  return Metadata(self, status, &g_output, "getOutputMetadata");
}

static Fake* FAKE_CARG StatementOpenCursor(Fake* self, FakeObject* status, Fake* transaction,
                                           Fake* in, void* inBuffer, Fake* out, unsigned flags) {
  Log("IStatement::openCursor in=%s out=%s",
      in == NULL ? "none" : in == &g_input ? "input" : in == &g_bound ? "bound" : "?",
      out == NULL ? "none" : out == &g_output ? "output" : "?");
  (void)flags;
  LogMessage(in, inBuffer);
  if (!Given(self, &g_statement, "openCursor") ||
      !Given(transaction, &g_transaction, "(openCursor in)")) {
    Fail(status, isc_bad_stmt_handle);
    return NULL;
  }
  /* The rows are written in the output metadata's layout: ours. */
  if (out != NULL && out != &g_output) Log("BAD openCursor with a message layout of another");
  StartRows();
  GiveOut(&g_cursor);
  return &g_cursor;
}

/* The returning mode's run: the input logged, the one row into the output. */
static Fake* FAKE_CARG StatementExecute(Fake* self, FakeObject* status, Fake* transaction,
                                        Fake* in, void* inBuffer, Fake* out, void* outBuffer) {
  Log("IStatement::execute in=%s out=%s",
      in == NULL ? "none" : in == &g_input ? "input" : in == &g_bound ? "bound" : "?",
      out == NULL ? "none" : out == &g_output ? "output" : "?");
  if (!Given(self, &g_statement, "execute") ||
      !Given(transaction, &g_transaction, "(execute in)")) {
    Fail(status, isc_bad_stmt_handle);
    return NULL;
  }
  LogMessage(in, inBuffer);
  if (Returning()) {
    if (out != &g_output) {
      Log("BAD execute of a change with RETURNING without its output");
      Fail(status, isc_dsql_sqlda_err);
      return NULL;
    }
    Place places[kMaxColumns];
    Layout(places);
    char* m = outBuffer;
    const short notNull = 0;
    for (int i = 0; i < Columns() && i < kMaxColumns; ++i) {
      PutValue(i, m + places[i].offset);
      memcpy(m + places[i].nullOffset, &notNull, sizeof notNull);
    }
  }
  return transaction;
}

static void FAKE_CARG StatementSetCursorName(Fake* self, FakeObject* status, const char* name) {
  /* A null name is logged with length 0, so strlen never sees it. */
  Log("IStatement::setCursorName name=%s", Hex(name, name != NULL ? strlen(name) : 0));
  if (!Given(self, &g_statement, "setCursorName")) { Fail(status, isc_bad_stmt_handle); return; }
}

static void FAKE_CARG StatementFree(Fake* self, FakeObject* status) {
  Log("IStatement::free");
  if (!Given(self, &g_statement, "free")) { Fail(status, isc_bad_stmt_handle); return; }
  /* The cursor has to be closed first; the free itself still goes through after the log line. */
  if (g_cursor.refs > 0) Log("BAD free with a result set still open");
  --g_statement.refs; /* released on success */
}

/* ---- IResultSet --------------------------------------------------------- */

static int FAKE_CARG CursorFetchNext(Fake* self, FakeObject* status, void* message) {
  Log("IResultSet::fetchNext");
  if (!Given(self, &g_cursor, "fetchNext")) {
    Fail(status, isc_bad_stmt_handle);
    return -1;
  }
  /* Three outcomes: negative for a failure to report, 0 for the end of the rows, positive for a
     row to write. In the first two `message` is not touched. The cursor stays held after the end
     and still has to be closed. */
  const int row = NextRow();
  if (row < 0) {
    Fail(status, isc_random);
    return -1; /* IStatus::RESULT_ERROR */
  }
  if (row == 0) return 1; /* IStatus::RESULT_NO_DATA */
  Place places[kMaxColumns];
  Layout(places);
  /* The caller's buffer must have at least the bytes that getMessageLength reports; its size is
     not passed in, so it cannot be checked here. */
  char* m = message;
  /* A flag of 0 marks the value as present. Every column gets it, so no fetched value is null even
     though isNullable answers 1. */
  const short notNull = 0;
  for (int i = 0; i < Columns() && i < kMaxColumns; ++i) {
    PutValue(i, m + places[i].offset);
    memcpy(m + places[i].nullOffset, &notNull, sizeof notNull);
  }
  return 0; /* IStatus::RESULT_OK */
}

static void FAKE_CARG CursorClose(Fake* self, FakeObject* status) {
  Log("IResultSet::close");
  if (!Given(self, &g_cursor, "close")) { Fail(status, isc_bad_stmt_handle); return; }
  /* Uses up the reference openCursor gave, so a plain close needs no release after it. */
  --g_cursor.refs; /* released on success */
}

/* ---- IMessageMetadata --------------------------------------------------- */

/* Column `index` of the output and its place; false (with the error set)
   when there is none. */
static int ColumnOf(Fake* self, FakeObject* status, unsigned index, const char* method,
                    FakeColumn* column, Place* place) {
  Log("IMessageMetadata::%s %u", method, index);
  if (!Given(self, &g_output, method)) {
    Fail(status, isc_bad_stmt_handle);
    return 0;
  }
  if (index >= (unsigned)CountOf(self)) {
    Log("BAD IMessageMetadata::%s of a column that is not there", method);
    Fail(status, isc_random);
    return 0;
  }
  Place places[kMaxColumns];
  LayoutOf(self, places);
  *column = ColumnOfMeta(self, (int)index);
  *place = places[index];
  return 1;
}

static unsigned FAKE_CARG MetadataGetCount(Fake* self, FakeObject* status) {
  Log("IMessageMetadata::getCount");
  if (!Given(self, &g_output, "getCount")) Fail(status, isc_bad_stmt_handle);
  return (unsigned)CountOf(self);
}
static unsigned FAKE_CARG MetadataGetMessageLength(Fake* self, FakeObject* status) {
  Log("IMessageMetadata::getMessageLength");
  if (!Given(self, &g_output, "getMessageLength")) Fail(status, isc_bad_stmt_handle);
  Place places[kMaxColumns];
  return LayoutOf(self, places);
}

/* ---- IMetadataBuilder --------------------------------------------------- */

static Fake* FAKE_CARG MetadataGetBuilder(Fake* self, FakeObject* status) {
  Log("IMessageMetadata::getBuilder");
  if (!Given(self, &g_output, "getBuilder") || self != &g_input) {
    Log("BAD IMessageMetadata::getBuilder of another than the input");
    Fail(status, isc_random);
    return NULL;
  }
  for (int i = 0; i < Inputs(); ++i) g_built[i] = InputAt(i);
  GiveOut(&g_builder);
  return &g_builder;
}

/* Item `index` of the builder; null (with the error set) when there is none. */
static FakeColumn* Item(Fake* self, FakeObject* status, unsigned index, const char* method) {
  if (!Given(self, &g_builder, method) || index >= (unsigned)Inputs()) {
    Log("BAD IMetadataBuilder::%s %u", method, index);
    Fail(status, isc_random);
    return NULL;
  }
  return &g_built[index];
}
static void FAKE_CARG BuilderSetType(Fake* self, FakeObject* status, unsigned i, unsigned type) {
  FakeColumn* c = Item(self, status, i, "setType");
  if (c != NULL) c->type = (short)(type & ~1u);
}
static void FAKE_CARG BuilderSetSubType(Fake* self, FakeObject* status, unsigned i, int subType) {
  if (Item(self, status, i, "setSubType") != NULL && subType != 0)
    Log("BAD IMetadataBuilder::setSubType %u to %d", i, subType);
}
static void FAKE_CARG BuilderSetLength(Fake* self, FakeObject* status, unsigned i, unsigned n) {
  FakeColumn* c = Item(self, status, i, "setLength");
  if (c != NULL) c->length = (short)n;
}
static void FAKE_CARG BuilderSetCharSet(Fake* self, FakeObject* status, unsigned i, unsigned cs) {
  FakeColumn* c = Item(self, status, i, "setCharSet");
  if (c != NULL) c->charSet = (short)cs;
}
static void FAKE_CARG BuilderSetScale(Fake* self, FakeObject* status, unsigned i, int scale) {
  FakeColumn* c = Item(self, status, i, "setScale");
  if (c != NULL) c->scale = (short)scale;
}
static Fake* FAKE_CARG BuilderGetMetadata(Fake* self, FakeObject* status) {
  Log("IMetadataBuilder::getMetadata");
  if (!Given(self, &g_builder, "getMetadata")) {
    Fail(status, isc_random);
    return NULL;
  }
  GiveOut(&g_bound);
  return &g_bound;
}
#define FAKE_COLUMN_VALUE(type, method, value)                                     \
  static type FAKE_CARG Metadata##method(Fake* self, FakeObject* status, unsigned i) { \
    FakeColumn c;                                                                  \
    Place p;                                                                       \
    if (!ColumnOf(self, status, i, #method, &c, &p)) return (type)0;               \
    (void)p;                                                                       \
    return (type)(value);                                                          \
  }
FAKE_COLUMN_VALUE(const char*, getField, c.name)
FAKE_COLUMN_VALUE(const char*, getRelation, "T")
FAKE_COLUMN_VALUE(const char*, getOwner, "SYSDBA")
FAKE_COLUMN_VALUE(const char*, getAlias, c.name)
FAKE_COLUMN_VALUE(unsigned, getType, c.type)
FAKE_COLUMN_VALUE(unsigned char, isNullable, 1)
/* A NUMERIC reports subtype 1, text 0, as a server does. */
FAKE_COLUMN_VALUE(int, getSubType, c.type == SQL_INT64 ? 1 : 0)
FAKE_COLUMN_VALUE(unsigned, getLength, c.length)
FAKE_COLUMN_VALUE(int, getScale, c.scale)
FAKE_COLUMN_VALUE(unsigned, getCharSet, c.charSet)
FAKE_COLUMN_VALUE(unsigned, getOffset, p.offset)
FAKE_COLUMN_VALUE(unsigned, getNullOffset, p.nullOffset)
#undef FAKE_COLUMN_VALUE

/* ---- the tables --------------------------------------------------------- */

#define SET(table, iface, method, fn) (table).slot[kSlot_##iface##_##method] = (FakeFn)(fn)

static void FillAll(FakeVTable* table, uintptr_t version, int methods, FakeFn fn) {
  /* The table's own first word leads to the trap table too, like that of the objects. */
  table->dummy = &kTrap;
  table->version = version;
  /* Overwrites every slot up to `methods`, so it must run before the SET lines for the same table;
     run later, it would undo them. */
  for (int i = 0; i < methods; ++i) table->slot[i] = fn;
}

static void BuildTables(void) {
  FillAll(&g_statusTable, FAKE_VERSION_IStatus, kMethods_IStatus, NULL);
  SET(g_statusTable, IStatus, dispose, StatusDispose);
  SET(g_statusTable, IStatus, init, StatusInit);
  SET(g_statusTable, IStatus, getState, StatusGetState);
  SET(g_statusTable, IStatus, setErrors2, StatusSetErrors2);
  SET(g_statusTable, IStatus, setWarnings2, StatusSetWarnings2);
  SET(g_statusTable, IStatus, setErrors, StatusSetErrors);
  SET(g_statusTable, IStatus, setWarnings, StatusSetWarnings);
  SET(g_statusTable, IStatus, getErrors, StatusGetErrors);
  SET(g_statusTable, IStatus, getWarnings, StatusGetWarnings);
  SET(g_statusTable, IStatus, clone, StatusClone);

  FillAll(&g_masterTable, FAKE_VERSION_IMaster, kMethods_IMaster, (FakeFn)MasterNone);
  SET(g_masterTable, IMaster, getStatus, MasterGetStatus);
  SET(g_masterTable, IMaster, getDispatcher, MasterGetDispatcher);
  SET(g_masterTable, IMaster, serverMode, MasterServerMode);
  SET(g_masterTable, IMaster, getProcessExiting, MasterGetProcessExiting);

  FillAll(&g_providerTable, FAKE_VERSION_IProvider, kMethods_IProvider, (FakeFn)ProviderUnoffered);
  SET(g_providerTable, IProvider, addRef, ProviderAddRef);
  SET(g_providerTable, IProvider, release, ProviderRelease);
  SET(g_providerTable, IProvider, setOwner, ProviderSetOwner);
  SET(g_providerTable, IProvider, getOwner, ProviderGetOwner);
  SET(g_providerTable, IProvider, attachDatabase, ProviderAttachDatabase);

  FillAll(&g_attachmentTable, FAKE_VERSION_IAttachment, kMethods_IAttachment,
          (FakeFn)AttachmentUnoffered);
  SET(g_attachmentTable, IAttachment, addRef, AttachmentAddRef);
  SET(g_attachmentTable, IAttachment, release, AttachmentRelease);
  SET(g_attachmentTable, IAttachment, getInfo, AttachmentGetInfo);
  SET(g_attachmentTable, IAttachment, startTransaction, AttachmentStartTransaction);
  SET(g_attachmentTable, IAttachment, prepare, AttachmentPrepare);
  SET(g_attachmentTable, IAttachment, cancelOperation, AttachmentCancelOperation);
  SET(g_attachmentTable, IAttachment, detach, AttachmentDetach);

  FillAll(&g_transactionTable, FAKE_VERSION_ITransaction, kMethods_ITransaction,
          (FakeFn)TransactionUnoffered);
  SET(g_transactionTable, ITransaction, addRef, TransactionAddRef);
  SET(g_transactionTable, ITransaction, release, TransactionRelease);
  SET(g_transactionTable, ITransaction, commit, TransactionCommit);
  SET(g_transactionTable, ITransaction, rollback, TransactionRollback);

  FillAll(&g_statementTable, FAKE_VERSION_IStatement, kMethods_IStatement,
          (FakeFn)StatementUnoffered);
  SET(g_statementTable, IStatement, addRef, StatementAddRef);
  SET(g_statementTable, IStatement, release, StatementRelease);
  SET(g_statementTable, IStatement, getInfo, StatementGetInfo);
  SET(g_statementTable, IStatement, getType, StatementGetType);
  SET(g_statementTable, IStatement, getInputMetadata, StatementGetInputMetadata);
  SET(g_statementTable, IStatement, getOutputMetadata, StatementGetOutputMetadata);
  SET(g_statementTable, IStatement, openCursor, StatementOpenCursor);
  SET(g_statementTable, IStatement, execute, StatementExecute);
  SET(g_statementTable, IStatement, setCursorName, StatementSetCursorName);
  SET(g_statementTable, IStatement, free, StatementFree);
  SET(g_statementTable, IStatement, getFlags, StatementGetFlags);

  FillAll(&g_cursorTable, FAKE_VERSION_IResultSet, kMethods_IResultSet, (FakeFn)CursorUnoffered);
  SET(g_cursorTable, IResultSet, addRef, CursorAddRef);
  SET(g_cursorTable, IResultSet, release, CursorRelease);
  SET(g_cursorTable, IResultSet, fetchNext, CursorFetchNext);
  SET(g_cursorTable, IResultSet, close, CursorClose);

  FillAll(&g_metadataTable, FAKE_VERSION_IMessageMetadata, kMethods_IMessageMetadata,
          (FakeFn)MetadataUnoffered);
  SET(g_metadataTable, IMessageMetadata, addRef, MetadataAddRef);
  SET(g_metadataTable, IMessageMetadata, release, MetadataRelease);
  SET(g_metadataTable, IMessageMetadata, getCount, MetadataGetCount);
  SET(g_metadataTable, IMessageMetadata, getField, MetadatagetField);
  SET(g_metadataTable, IMessageMetadata, getRelation, MetadatagetRelation);
  SET(g_metadataTable, IMessageMetadata, getOwner, MetadatagetOwner);
  SET(g_metadataTable, IMessageMetadata, getAlias, MetadatagetAlias);
  SET(g_metadataTable, IMessageMetadata, getType, MetadatagetType);
  SET(g_metadataTable, IMessageMetadata, isNullable, MetadataisNullable);
  SET(g_metadataTable, IMessageMetadata, getSubType, MetadatagetSubType);
  SET(g_metadataTable, IMessageMetadata, getLength, MetadatagetLength);
  SET(g_metadataTable, IMessageMetadata, getScale, MetadatagetScale);
  SET(g_metadataTable, IMessageMetadata, getCharSet, MetadatagetCharSet);
  SET(g_metadataTable, IMessageMetadata, getOffset, MetadatagetOffset);
  SET(g_metadataTable, IMessageMetadata, getNullOffset, MetadatagetNullOffset);
  SET(g_metadataTable, IMessageMetadata, getMessageLength, MetadataGetMessageLength);
  SET(g_metadataTable, IMessageMetadata, getBuilder, MetadataGetBuilder);

  FillAll(&g_builderTable, FAKE_VERSION_IMetadataBuilder, kMethods_IMetadataBuilder,
          (FakeFn)BuilderUnoffered);
  SET(g_builderTable, IMetadataBuilder, addRef, BuilderAddRef);
  SET(g_builderTable, IMetadataBuilder, release, BuilderRelease);
  SET(g_builderTable, IMetadataBuilder, setType, BuilderSetType);
  SET(g_builderTable, IMetadataBuilder, setSubType, BuilderSetSubType);
  SET(g_builderTable, IMetadataBuilder, setLength, BuilderSetLength);
  SET(g_builderTable, IMetadataBuilder, setCharSet, BuilderSetCharSet);
  SET(g_builderTable, IMetadataBuilder, setScale, BuilderSetScale);
  SET(g_builderTable, IMetadataBuilder, getMetadata, BuilderGetMetadata);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reserved;
  /* Runs while the DLL is loading, before a caller can get at fb_get_master_interface, so the
     master never goes out with empty tables. BuildTables only stores addresses and numbers, which
     is fit for the restricted setting of DllMain. */
  if (reason == DLL_PROCESS_ATTACH) BuildTables();
  return TRUE;
}

/* Declared as the client declares it: ISC_EXPORT, __stdcall on 32-bit
   Windows (it takes no arguments, so either convention calls it). */
FAKE_EXPORT FakeObject* ISC_EXPORT fb_get_master_interface(void) { return &g_master.object; }
