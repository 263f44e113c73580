/* What the two halves of the fake client library share: the call log, the
   mode, the attach and the rows every select gives. */
#pragma once

#include <ibase.h>
#include <stddef.h>

#define FAKE_EXPORT __declspec(dllexport)

/* One line of the call log. */
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Bytes as hex, in a buffer of its own until the next call. */
const char* Hex(const char* bytes, size_t n);

/* A new call of the add-in begins with its attach: the mode read, the log
   emptied, the attaching thread noted. */
void StartCall(void);
void NoteThread(void);
int Mode(const char* mode);

/* Starts the call and logs the attach as "<how> name=<hex>" and
   "<how> dpb=<hex>" (passwords masked); returns the file name, kept until
   the next attach. */
const char* LogAttach(const char* how, const char* name, size_t nameLength, const char* dpb,
                      size_t dpbLength);
/* The attach-error mode's status vector for `file`; returns its length. */
size_t AttachError(ISC_STATUS* status, const char* file);

/* At a commit: where FAKE_COMMIT_MOVE holds "FROM|TO", the file FROM is
   renamed over TO, as another program may do while a call commits. */
void AtCommit(void);

/* The select's rows: StartRows at its execute; NextRow then gives 1 for a
   row, 0 at the end, -1 for the failing fetch. */
void StartRows(void);
int NextRow(void);

/* The select's columns, as the mode has them: AMOUNT NUMERIC(18,2), then
   NAME VARCHAR(20), or six VARCHAR columns in the wide modes. */
typedef struct FakeColumn {
  const char* name;
  short type;    /* SQL_INT64 or SQL_VARYING; every column may be null */
  short length;  /* bytes of the value, a VARCHAR's without its length word */
  short scale;
  short charSet; /* 52 (WIN1251) for text, else 0 */
} FakeColumn;
int Columns(void);
FakeColumn ColumnAt(int i);
/* Column i's value in every row, as the client lays it out: an INT64, or a
   VARCHAR's length (two bytes) and its bytes. */
void PutValue(int i, char* to);

/* The markers of the bind and returning modes, as a server describes them:
   I INTEGER, D DOUBLE PRECISION, T VARCHAR(20) in WIN1251, W TIMESTAMP and
   N INTEGER; no markers in the other modes. */
int Inputs(void);
FakeColumn InputAt(int i);
/* One value of the input message the add-in sent, as its type says (without
   the nullable bit), logged as "in <i> type=<t> len=<n> scale=<s>
   charset=<c> null=<0|-1> data=<hex>" (data "-" for a NULL). */
void LogInput(int i, short type, short length, short scale, short charSet, short null,
              const char* data);
/* The returning mode: an execute procedure statement (a change with
   RETURNING) whose one row is the select's. */
int Returning(void);
