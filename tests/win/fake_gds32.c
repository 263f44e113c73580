/* A stand-in for the Firebird client library, gds32.dll, for the Windows
   tests: no Windows Firebird client can be had here. It exports the entry
   points the add-in resolves, under their undecorated names, with the
   client's own declarations from ibase.h (__stdcall on 32-bit Windows).

   What it does is chosen by the environment variable FAKE_GDS32_MODE, read
   at each attach; the test host reads back with fake_log() every call it
   received from that attach on, one line each, in order. A call on a handle
   it never gave out, or already took back, is logged as "BAD ...".

   Modes:
     attach-error  isc_attach_database fails with an I/O error status of
                   three lines (the last ending in a period).
     select        attach, dialect 3, and a select of one row with the columns
                   AMOUNT NUMERIC(18,2) = 12.34 and NAME VARCHAR(20) =
                   "Привет" (WIN1251 bytes; UTF-8 after lc_ctype=UTF8), then
                   no more rows.
     rows:N        the same select with N such rows.
     rows:N:fail   N rows, then the next fetch fails (isc_random).
     rows:N:slow   N rows, each fetch taking 10 ms.
     select-crlf   the select, NAME = "a" CR LF "b".
     select-gs     the select, NAME = "a" GS (code 29) "b".
     bytes:HH...   the select, NAME = those bytes, in hexadecimal.
     wide:N        N rows of AMOUNT and six VARCHAR(32000) columns W1..W6
                   holding one letter each; narrow:N the same as VARCHAR(8).

   Built a second time with fake_objects.c, it offers the object interface
   too (fb_get_master_interface); this file is the legacy half of both, and
   holds what both give: the modes, the columns and the rows. */
#include <windows.h>

#include <ibase.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake_client.h"

/* Plays the client library's legacy calls from a short script, the mode, and keeps one attachment,
   one transaction and one statement at a time. LogAttach opens a run by reading the mode and
   emptying the log; the calls that take a handle then log themselves, compare it with the one
   given out and fill the status vector through Ok or Error. Rows go from StartRows at the execute
   through NextRow and PutValue into the caller's buffers. Handles are expected back in the order
   statement, transaction, attachment, and another order is logged as BAD. All state is static and
   unlocked, so calls must come one at a time. */
static char g_mode[32];
static char g_log[65536];
/* Where the next line starts; g_log[g_logLength] is the closing NUL between calls of Log. */
static size_t g_logLength;

/* Zero means that none is out, so the checks below test for zero as well as for equality: a zero
   handle would otherwise match. */
static FB_API_HANDLE g_db, g_tr, g_stmt; /* handles given out and not yet taken back */
/* Never set back, not even by StartCall, so a handle kept from an earlier call cannot equal a
   later one. */
static uintptr_t g_nextHandle = 0x100;

/* The counter is an integer as wide as a pointer because ibase.h makes the handle a pointer on
   32-bit Windows and an unsigned int on 64-bit. */
static FB_API_HANDLE NewHandle(void) { return (FB_API_HANDLE)(g_nextHandle++); }
/* Set by StartRows and counted down by NextRow. */
static int g_rowsLeft;

void Log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(g_log + g_logLength, sizeof g_log - g_logLength, fmt, ap);
  va_end(ap);
  /* vsnprintf returns the length the whole text would have had, so after a cut line this can point
     past the buffer until the next step brings it back. */
  if (n > 0) g_logLength += (size_t)n;
  /* Leaves two bytes, for the newline and the NUL. Once the log is full, later lines are lost, but
     it still ends in a newline and stays terminated. */
  if (g_logLength >= sizeof g_log - 2) g_logLength = sizeof g_log - 2;
  g_log[g_logLength++] = '\n';
  g_log[g_logLength] = 0;
}

/* Bytes as hex, so the log shows exactly what arrived. */
const char* Hex(const char* bytes, size_t n) {
  /* One static buffer: a second call overwrites the first result, so a single Log call can take
     only one Hex. */
  static char buffer[4096];
  size_t at = 0;
  /* Each byte takes two digits, and the NUL needs a place too. At most 2047 bytes are shown, and
     the rest of a longer text is left out without a mark. */
  for (size_t i = 0; i < n && at + 3 < sizeof buffer; ++i)
    at += (size_t)snprintf(buffer + at, sizeof buffer - at, "%02X", (unsigned char)bytes[i]);
  buffer[at] = 0;
  return buffer;
}

/* A new call of the add-in begins with its attach. */
void StartCall(void) {
  DWORD n = GetEnvironmentVariableA("FAKE_GDS32_MODE", g_mode, sizeof g_mode);
  /* The call gives 0 when the variable is not set, and the needed size when the value does not
     fit. A mode of 32 or more characters therefore counts as none, which gives the plain one-row
     select. */
  if (n == 0 || n >= sizeof g_mode) g_mode[0] = 0;
  g_logLength = 0;
  g_log[0] = 0;
  /* Logged after the log is emptied, so that the complaint about the previous call stands at the
     head of the new log. */
  if (g_db != 0 || g_tr != 0 || g_stmt != 0) Log("BAD an earlier call left a handle held");
  /* Forgotten even if still held, so one leak is reported once and the next call starts afresh. */
  g_db = g_tr = g_stmt = 0;
}

/* Gives the live buffer and not a copy; the next attach empties it, so a caller must read or copy
   it before then. */
FAKE_EXPORT const char* fake_log(void) { return g_log; }

/* The thread of the last attach: its id, the size of its stack's
   reservation, its locale. */
static DWORD g_attachThread;
/* In bytes; zero when the stack could not be queried. */
static SIZE_T g_attachStack;
static LCID g_attachLocale;

/* Reports what NoteThread stored at the last attach, so it may be called from another thread once
   that attach is over. */
FAKE_EXPORT void fake_attach_thread(DWORD* id, SIZE_T* stack, LCID* locale) {
  *id = g_attachThread;
  *stack = g_attachStack;
  *locale = g_attachLocale;
}

void NoteThread(void) {
  MEMORY_BASIC_INFORMATION region;
  memset(&region, 0, sizeof region);
  SIZE_T size = 0;
  /* The address asked about is that of a local variable, which lies on this thread's own stack;
     the answer's AllocationBase is then the bottom of the stack's reservation. */
  if (VirtualQuery(&region, &region, sizeof region) != 0) {
    /* The stack is one reservation: every region from its base on. */
    char* base = (char*)region.AllocationBase;
    char* at = base;
    /* Windows splits the reservation into regions by state, such as reserved, guard and committed
       pages, all with the same AllocationBase. Their sizes are added up until a region with
       another base begins. */
    while (VirtualQuery(at, &region, sizeof region) != 0 && region.AllocationBase == base) {
      size += region.RegionSize;
      at += region.RegionSize;
    }
  }
  g_attachThread = GetCurrentThreadId();
  g_attachStack = size;
  g_attachLocale = GetThreadLocale();
}

/* The vector for success: a zero code, then the end mark. fb_interpret gives no line for it. */
static ISC_STATUS Ok(ISC_STATUS* status) {
  status[0] = isc_arg_gds;
  status[1] = 0;
  status[2] = isc_arg_end;
  return 0;
}

/* A failure with a single code and no arguments. */
static ISC_STATUS Error(ISC_STATUS* status, ISC_STATUS code) {
  status[0] = isc_arg_gds;
  status[1] = code;
  status[2] = isc_arg_end;
  return code;
}

/* Compares the whole mode, so it suits only modes without a parameter; those with one, such as
   rows:N, are matched by prefix. */
int Mode(const char* mode) { return strcmp(g_mode, mode) == 0; }

/* The wide:N modes: N rows of AMOUNT and six VARCHAR(32000) columns holding
   short texts; narrow:N the same rows as VARCHAR(8). */
static int Narrow(void) { return strncmp(g_mode, "narrow:", 7) == 0; }
/* Covers the narrow modes too, as they differ from the wide ones only in the declared column
   length. */
static int Wide(void) { return strncmp(g_mode, "wide:", 5) == 0 || Narrow(); }

/* Set while the row count is parsed, and read before each row is given. */
static int g_slow;

/* The rows a select gives, and whether the fetch after them fails. */
static int RowsOfMode(int* failAfter) {
  *failAfter = 0;
  /* Modes without a count give one row. */
  if (strncmp(g_mode, "rows:", 5) != 0 && !Wide()) return 1;
  char* end = NULL;
  /* Parses from the first colon: "rows:3:fail" gives n = 3 and leaves end at ":fail", which the
     comparisons below need to match in full. */
  const long n = strtol(strchr(g_mode, ':') + 1, &end, 10);
  *failAfter = end != NULL && strcmp(end, ":fail") == 0;
  g_slow = end != NULL && strcmp(end, ":slow") == 0;
  /* A missing or negative number gives no rows. */
  return n > 0 ? (int)n : 0;
}
/* Set at the execute together with the row count, not at the attach. */
static int g_failAfter;
/* What the last attach's parameter buffer said: lc_ctype=UTF8. */
static int g_utf8Text;

/* Walks the parameter buffer: a version byte, then items of a tag, a one-byte length and the
   value. For lc_ctype=UTF8 alone the buffer has 7 bytes: the item starts at 1, its value at 3, and
   the next step lands on 7 and ends the loop. */
static void ReadDpb(const ISC_SCHAR* dpb, size_t len) {
  g_utf8Text = 0;
  for (size_t i = 1; i + 1 < len;) {
    size_t item = (unsigned char)dpb[i], valueLen = (unsigned char)dpb[i + 1];
    /* An item that claims more bytes than remain ends the walk before its value is read. */
    if (i + 2 + valueLen > len) break;
    if (item == isc_dpb_lc_ctype && valueLen == 4 && memcmp(dpb + i + 2, "UTF8", 4) == 0)
      g_utf8Text = 1;
    i += 2 + valueLen;
  }
}

/* Starts again from the mode read at the attach, so each execute that calls this gets the full set
   of rows. */
void StartRows(void) { g_rowsLeft = RowsOfMode(&g_failAfter); }

int NextRow(void) {
  /* The wait comes before the end is looked for, so the fetch that finds no row takes as long:
     rows:3:slow waits four times, about 40 ms. */
  if (g_slow) Sleep(10);
  /* The counter stays at zero, so further fetches repeat the same answer, the end or the failure. */
  if (g_rowsLeft == 0) return g_failAfter ? -1 : 0;
  --g_rowsLeft;
  return 1;
}

/* AMOUNT and NAME, or AMOUNT and six text columns. */
int Columns(void) { return Wide() ? 7 : 2; }

int Returning(void) { return Mode("returning"); }

/* Must equal the number of entries in InputAt's table, which has no bounds check of its own. */
int Inputs(void) { return Mode("bind") || Returning() ? 5 : 0; }

FakeColumn InputAt(int i) {
  static const FakeColumn kInputs[] = {{"I", SQL_LONG, 4, 0, 0},
                                       {"D", SQL_DOUBLE, 8, 0, 0},
                                       {"T", SQL_VARYING, 20, 0, 52},
                                       {"W", SQL_TIMESTAMP, 8, 0, 0},
                                       {"N", SQL_LONG, 4, 0, 0}};
  return kInputs[i];
}

/* Used for each value of an input message. A VARCHAR is logged with its two-byte length word in
   front: the text Hi appears as 02004869. */
void LogInput(int i, short type, short length, short scale, short charSet, short null,
              const char* data) {
  size_t n = (size_t)(length < 0 ? 0 : length);
  if (type == SQL_VARYING) {
    /* Copied out because the message gives no promise that the length word is aligned. */
    unsigned short actual;
    memcpy(&actual, data, sizeof actual);
    /* Goes by the length inside the value and not by the declared one, so unused bytes of the
       buffer stay out of the log. */
    n = (size_t)actual + 2;
  }
  Log("in %d type=%d len=%d scale=%d charset=%d null=%d data=%s", i, type, length, scale, charSet,
      null, null != 0 ? "-" : Hex(data, n));
}

FakeColumn ColumnAt(int i) {
  static const char* const kWideNames[] = {"W1", "W2", "W3", "W4", "W5", "W6"};
  /* NUMERIC(18,2) travels as a 64-bit integer with scale -2. */
  FakeColumn c = {"AMOUNT", SQL_INT64, 8, -2, 0};
  if (i == 0) return c;
  c.type = SQL_VARYING;
  c.scale = 0;
  c.charSet = 52; /* WIN1251 */
  /* Column 0 is AMOUNT, so column 1 takes the first name, W1. */
  c.name = Wide() ? kWideNames[i - 1] : "NAME";
  c.length = Wide() ? (Narrow() ? 8 : 32000) : 20;
  return c;
}

void PutValue(int i, char* to) {
  if (i == 0) {
    /* With the scale of -2 this reads as 12.34. */
    const ISC_INT64 value = 1234;
    memcpy(to, &value, sizeof value);
    return;
  }
  static const char win1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2"; /* Привет */
  static const char utf8[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  /* The same word in the character set the attach asked for: 6 bytes in WIN1251, 12 in UTF-8. */
  const char* text = g_utf8Text ? utf8 : win1251;
  if (strcmp(g_mode, "select-crlf") == 0) text = "a\r\nb";
  if (strcmp(g_mode, "select-gs") == 0) text = "a\x1d" "b";
  static char bytes[16];
  if (strncmp(g_mode, "bytes:", 6) == 0) {
    size_t n = 0;
    /* Takes two digits at a time, so bytes:410D gives 41 and 0D, and an odd last digit is ignored.
       The limit on the mode's length allows 12 pairs, fewer than the buffer holds. */
    for (const char* h = g_mode + 6; h[0] && h[1] && n + 1 < sizeof bytes; h += 2) {
      const char pair[3] = {h[0], h[1], 0};
      bytes[n++] = (char)strtoul(pair, NULL, 16);
    }
    bytes[n] = 0;
    text = bytes;
  }
  char letter[2] = {(char)('a' + i), 0};
  /* The letter replaces the text from column 2 on, 'c' there and up to 'g' in column 6; column 1
     keeps the text chosen above. */
  if (i > 1) text = letter;
  /* Found with strlen, so a 00 pair in the bytes mode ends the value early. */
  const short textLength = (short)strlen(text);
  /* The layout of SQL_VARYING: two bytes of length, then the text without a NUL. The WIN1251 word
     is stored as 06 00 and six bytes. */
  memcpy(to, &textLength, sizeof textLength);
  memcpy(to + sizeof textLength, text, (size_t)textLength);
}

/* ---- attachment and transaction --------------------------------------- */

const char* LogAttach(const char* how, const char* name, size_t nameLength, const char* dpb,
                      size_t dpbLength) {
  static char file[512];
  /* Must come before the first Log here, because it empties the log. */
  StartCall();
  NoteThread();
  /* The name comes with a length and need not end in NUL, so it is copied and terminated. A name
     of more than 511 bytes is cut. */
  size_t n = nameLength;
  if (n >= sizeof file) n = sizeof file - 1;
  memcpy(file, name, n);
  file[n] = 0;
  Log("%s name=%s", how, Hex(file, n));
  {
    /* Passwords never reach the log: their values are masked. */
    static char masked[1024];
    size_t len = dpbLength;
    if (len > sizeof masked) len = sizeof masked;
    /* The masking works on a copy: the caller's buffer is const and still belongs to the add-in. */
    memcpy(masked, dpb, len);
    for (size_t i = 1; i + 1 < len;) {
      size_t item = (unsigned char)masked[i], valueLen = (unsigned char)masked[i + 1];
      /* Only the value's bytes are overwritten; tag and length stay, so the walk goes on correctly
         and the log still shows that the item was sent. */
      if ((item == 29 || item == 30) && i + 2 + valueLen <= len) memset(masked + i + 2, '*', valueLen);
      i += 2 + valueLen;
    }
    Log("%s dpb=%s", how, Hex(masked, len));
    ReadDpb(dpb, dpbLength);
  }
  return file;
}

/* Builds two errors and a system code in one vector, which fb_interpret turns into three lines.
   The file name is stored as a pointer, so `file` must live until the vector has been read;
   LogAttach's static buffer does, up to the next attach. */
size_t AttachError(ISC_STATUS* status, const char* file) {
  status[0] = isc_arg_gds;
  status[1] = isc_io_error;
  status[2] = isc_arg_string;
  status[3] = (ISC_STATUS) "open";
  status[4] = isc_arg_string;
  status[5] = (ISC_STATUS)file;
  status[6] = isc_arg_gds;
  status[7] = isc_io_open_err;
  status[8] = isc_arg_win32;
  status[9] = 2; /* ERROR_FILE_NOT_FOUND */
  status[10] = isc_arg_end;
  return 11;
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* status, short nameLength,
                                          const ISC_SCHAR* name, isc_db_handle* db,
                                          short dpbLength, const ISC_SCHAR* dpb) {
  /* A length of zero means that the name ends in NUL. */
  const char* file = LogAttach("attach", name, nameLength > 0 ? (size_t)nameLength : strlen(name),
                               dpb, dpbLength > 0 ? (size_t)dpbLength : 0);
  /* The client expects a handle set to zero before an attach. This is only logged, and the attach
     goes on. */
  if (*db != 0) Log("BAD attach into a non-zero handle");
  /* Leaves before a handle is made, so nothing has to be detached after this failure. */
  if (Mode("attach-error")) {
    AttachError(status, file);
    return status[1];
  }
  *db = g_db = NewHandle();
  return Ok(status);
}

/* Gives the dialect whatever items were asked for; the log shows what they were. */
FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_database_info(ISC_STATUS* status, isc_db_handle* db, short itemLength,
                                        const ISC_SCHAR* items, short bufferLength,
                                        ISC_SCHAR* buffer) {
  Log("database_info items=%s", Hex(items, itemLength > 0 ? (size_t)itemLength : 0));
  if (*db == 0 || *db != g_db) {
    Log("BAD database_info on a handle not given out");
    return Error(status, isc_bad_db_handle);
  }
  if (bufferLength < 5) return Error(status, isc_random);
  /* isc_info_db_sql_dialect, length 1, dialect 3, end */
  const char answer[] = {isc_info_db_sql_dialect, 1, 0, 3, isc_info_end};
  memcpy(buffer, answer, sizeof answer);
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
  Log("detach");
  if (*db == 0 || *db != g_db) {
    Log("BAD detach of a handle not given out");
    return Error(status, isc_bad_db_handle);
  }
  /* Held handles are logged but do not make the detach fail, so the add-in's clean-up runs on and
     the log shows each omission. */
  if (g_tr != 0) Log("BAD detach with the transaction still active");
  if (g_stmt != 0) Log("BAD detach with a statement not dropped");
  *db = g_db = 0;
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_start_multiple(ISC_STATUS* status, isc_tr_handle* tr, short count,
                                         void* teb) {
  Log("start_multiple count=%d", count);
  /* The block that isc_start_multiple takes for each database: the address of its handle, then the
     length and address of the transaction options. */
  struct Teb {
    isc_db_handle* db;
    long tpbLength;
    const char* tpb;
  };
  const struct Teb* block = (const struct Teb*)teb;
  /* Exactly one database is accepted. The pointers are tested before they are followed. */
  if (count != 1 || block == NULL || block->db == NULL || *block->db != g_db || g_db == 0) {
    Log("BAD start_multiple on a handle not given out");
    return Error(status, isc_bad_db_handle);
  }
  if (*tr != 0) Log("BAD start_multiple into a non-zero handle");
  *tr = g_tr = NewHandle();
  return Ok(status);
}

void AtCommit(void) {
  /* Room for two paths and the bar. A value that does not fit is ignored like a missing one. */
  char move[2 * MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("FAKE_COMMIT_MOVE", move, sizeof move);
  /* Read at each commit and not at the attach, so a test can set it between two calls. */
  char* bar = n > 0 && n < sizeof move ? strchr(move, '|') : NULL;
  if (bar == NULL) return;
  *bar = '\0';
  /* The bar has become a NUL, so `move` is now FROM alone and TO starts right after it. A failed
     move is logged, and the commit still succeeds. */
  if (!MoveFileExA(move, bar + 1, MOVEFILE_REPLACE_EXISTING)) Log("BAD move at commit: %lu", GetLastError());
}

static ISC_STATUS EndTransaction(ISC_STATUS* status, isc_tr_handle* tr, const char* how) {
  Log("%s", how);
  /* Only a commit moves the file. It happens before the handle is cleared, so the transaction
     still counts as open at that moment. */
  if (strcmp(how, "commit") == 0) AtCommit();
  if (*tr == 0 || *tr != g_tr) {
    Log("BAD %s of a handle not given out", how);
    return Error(status, isc_bad_trans_handle);
  }
  /* A statement should be dropped first; as at the detach, this is logged and the call succeeds. */
  if (g_stmt != 0) Log("BAD %s with a statement not dropped", how);
  *tr = g_tr = 0;
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
  return EndTransaction(status, tr, "commit");
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
  return EndTransaction(status, tr, "rollback");
}

/* ---- status vectors --------------------------------------------------- */

FAKE_EXPORT ISC_LONG ISC_EXPORT isc_sqlcode(const ISC_STATUS* status) {
  /* Tells the attach error apart from all others, which share one code. */
  return status[1] == isc_io_error ? -902 : -901;
}

/* One line per call, as the client gives them. */
FAKE_EXPORT ISC_LONG ISC_EXPORT fb_interpret(ISC_SCHAR* buffer, unsigned int length,
                                 const ISC_STATUS** vector) {
  /* Each call writes one line and moves the caller's pointer past what it used; the caller repeats
     until it gets 0. The attach error goes from 0 to 6 to 8 to 10, where the end mark stands:
     three lines. */
  const ISC_STATUS* v = *vector;
  if (v[0] == isc_arg_end || length == 0) return 0;
  /* The first code takes two text arguments, hence six elements. This test must come before the
     last branch, which would step over only two and leave the arguments to be read as codes. */
  if (v[0] == isc_arg_gds && v[1] == isc_io_error && v[2] == isc_arg_string &&
      v[4] == isc_arg_string) {
    snprintf(buffer, length, "I/O error during \"%s\" operation for file \"%s\"",
             (const char*)v[3], (const char*)v[5]);
    *vector = v + 6;
  } else if (v[0] == isc_arg_gds && v[1] == isc_io_open_err) {
    snprintf(buffer, length, "Error while trying to open file");
    *vector = v + 2;
  } else if (v[0] == isc_arg_win32 && v[1] == 2) {
    snprintf(buffer, length, "The system cannot find the file specified.");
    *vector = v + 2;
  } else if (v[0] == isc_arg_gds && v[1] == 0) {
    return 0;
  } else {
    snprintf(buffer, length, "fake client error %ld", (long)v[1]);
    *vector = v + 2;
  }
  return (ISC_LONG)strlen(buffer);
}

FAKE_EXPORT ISC_LONG ISC_EXPORT isc_vax_integer(const ISC_SCHAR* p, short length) {
  ISC_LONG value = 0;
  for (short i = 0; i < length && i < 4; ++i)
    value |= (ISC_LONG)((unsigned long)(unsigned char)p[i] << (8 * i));
  /* Two-byte values carry a sign: FE FF is 65534 when put together and becomes -2. */
  if (length == 2) value = (short)value;
  return value;
}

/* ---- statements ------------------------------------------------------- */

static void Name(char* to, short* length, const char* name) {
  size_t n = strlen(name);
  memcpy(to, name, n);
  *length = (short)n;
}

/* Describes the select's columns into `da`, as far as it has room. */
static void Describe(XSQLDA* da) {
  /* The full number of columns, even when there is room for fewer. A caller with sqln = 2 in a
     wide mode reads 7 here, and can enlarge its descriptor and describe again. */
  da->sqld = (short)Columns();
  for (int i = 0; i < Columns() && i < da->sqln; ++i) {
    XSQLVAR* var = &da->sqlvar[i];
    memset(var, 0, sizeof *var);
    const FakeColumn c = ColumnAt(i);
    /* The lowest bit of sqltype says that the column may be null; the plain types are even, so
       adding 1 sets it. */
    var->sqltype = (short)(c.type + 1);
    var->sqlscale = c.scale;
    var->sqllen = c.length;
    var->sqlsubtype = c.charSet;
    Name(var->sqlname, &var->sqlname_length, c.name);
    Name(var->aliasname, &var->aliasname_length, c.name);
    Name(var->relname, &var->relname_length, "T");
    Name(var->ownname, &var->ownname_length, "SYSDBA");
  }
}

/* Knows only the statement allocated last, so a second allocation without a drop makes the first
   handle count as BAD. */
static int StatementGivenOut(const isc_stmt_handle* stmt, const char* call) {
  if (stmt != NULL && *stmt != 0 && *stmt == g_stmt) return 1;
  Log("BAD %s on a statement not given out", call);
  return 0;
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_alloc_statement2(ISC_STATUS* status, isc_db_handle* db,
                                                isc_stmt_handle* stmt) {
  Log("alloc_statement2");
  if (*db == 0 || *db != g_db) {
    Log("BAD alloc_statement2 on a handle not given out");
    return Error(status, isc_bad_db_handle);
  }
  *stmt = g_stmt = NewHandle();
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* tr,
                                       isc_stmt_handle* stmt, unsigned short length,
                                       const ISC_SCHAR* sql, unsigned short dialect,
                                       XSQLDA* da) {
  /* As with the attach, a zero length means a text that ends in NUL. */
  size_t n = length != 0 ? length : strlen(sql);
  Log("prepare dialect=%u sql=%s", dialect, Hex(sql, n));
  if (!StatementGivenOut(stmt, "prepare")) return Error(status, isc_bad_stmt_handle);
  /* Logged only; a wrong statement handle, by contrast, fails the call. */
  if (*tr == 0 || *tr != g_tr) Log("BAD prepare in a transaction not given out");
  /* The descriptor is optional here, since isc_dsql_describe can fill it later. */
  if (da != NULL) Describe(da);
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* stmt,
                                        short itemLength, const ISC_SCHAR* items,
                                        short bufferLength, ISC_SCHAR* buffer) {
  Log("sql_info items=%s", Hex(items, itemLength > 0 ? (size_t)itemLength : 0));
  if (!StatementGivenOut(stmt, "sql_info")) return Error(status, isc_bad_stmt_handle);
  if (itemLength > 0 && items[0] == isc_info_sql_records) {
    /* One row inserted. */
    const char records[] = {isc_info_sql_records, 7, 0, isc_info_req_insert_count, 4, 0, 1, 0, 0, 0,
                            isc_info_end};
    if (bufferLength < (short)sizeof records) return Error(status, isc_random);
    memcpy(buffer, records, sizeof records);
    return Ok(status);
  }
  /* isc_info_sql_stmt_type, length 4, the kind, end */
  const char answer[] = {isc_info_sql_stmt_type, 4, 0,
                         Returning() ? isc_info_sql_stmt_exec_procedure : isc_info_sql_stmt_select,
                         0, 0, 0, isc_info_end};
  if (bufferLength < (short)sizeof answer) return Error(status, isc_random);
  memcpy(buffer, answer, sizeof answer);
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* stmt,
                                             unsigned short dialect, XSQLDA* da) {
  Log("describe_bind dialect=%u", dialect);
  if (!StatementGivenOut(stmt, "describe_bind")) return Error(status, isc_bad_stmt_handle);
  /* Zero outside the bind and returning modes. As with the columns, this is the full number, and
     only the entries there is room for are filled. */
  da->sqld = (ISC_SHORT)Inputs();
  for (int i = 0; i < Inputs() && i < da->sqln; ++i) {
    const FakeColumn c = InputAt(i);
    XSQLVAR* var = &da->sqlvar[i];
    var->sqltype = (ISC_SHORT)(c.type | 1);
    var->sqllen = c.length;
    var->sqlscale = c.scale;
    var->sqlsubtype = c.type == SQL_VARYING ? c.charSet : 0;
  }
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* stmt,
                                        unsigned short dialect, XSQLDA* da) {
  Log("describe dialect=%u sqln=%d", dialect, da->sqln);
  if (!StatementGivenOut(stmt, "describe")) return Error(status, isc_bad_stmt_handle);
  Describe(da);
  return Ok(status);
}

/* Starts no rows; the execute that a select needs before its fetches is isc_dsql_execute2. */
FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* tr,
                                       isc_stmt_handle* stmt, unsigned short dialect,
                                       const XSQLDA* in) {
  Log("execute dialect=%u in=%s", dialect, in != NULL ? "yes" : "none");
  if (!StatementGivenOut(stmt, "execute")) return Error(status, isc_bad_stmt_handle);
  if (*tr == 0 || *tr != g_tr) Log("BAD execute in a transaction not given out");
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_execute2(ISC_STATUS* status, isc_tr_handle* tr,
                                        isc_stmt_handle* stmt, unsigned short dialect,
                                        const XSQLDA* in, const XSQLDA* out) {
  Log("execute2 dialect=%u in=%s out=%s", dialect, in != NULL ? "yes" : "none",
      out != NULL ? "yes" : "none");
  if (!StatementGivenOut(stmt, "execute2")) return Error(status, isc_bad_stmt_handle);
  if (*tr == 0 || *tr != g_tr) Log("BAD execute2 in a transaction not given out");
  /* A null descriptor means that there are no parameters, so nothing is logged for them. */
  for (int i = 0; in != NULL && i < in->sqld; ++i) {
    const XSQLVAR* var = &in->sqlvar[i];
    /* Takes the nullable bit off, so the log and the test for SQL_VARYING see the plain type. */
    const short type = (short)(var->sqltype & ~1);
    LogInput(i, type, var->sqllen, var->sqlscale, type == SQL_VARYING ? var->sqlsubtype : 0,
             var->sqlind != NULL ? *var->sqlind : 0, var->sqldata);
  }
  StartRows();
  if (Returning()) {
    /* The output must have a place for every column, because the loop below writes them all
       without looking at sqld again. */
    if (out == NULL || out->sqld < Columns()) return Error(status, isc_dsql_sqlda_err);
    for (int i = 0; i < Columns(); ++i) {
      PutValue(i, out->sqlvar[i].sqldata);
      /* Zero says that the value is not null. The indicator is optional, so it is tested first. */
      if (out->sqlvar[i].sqlind) *out->sqlvar[i].sqlind = 0;
    }
  }
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_set_cursor_name(ISC_STATUS* status, isc_stmt_handle* stmt,
                                               const ISC_SCHAR* name, unsigned short type) {
  /* The type is logged, the name is not. */
  Log("set_cursor_name type=%u", type);
  (void)name;
  if (!StatementGivenOut(stmt, "set_cursor_name")) return Error(status, isc_bad_stmt_handle);
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* stmt,
                                     unsigned short dialect, const XSQLDA* da) {
  Log("fetch dialect=%u", dialect);
  if (!StatementGivenOut(stmt, "fetch")) return Error(status, isc_bad_stmt_handle);
  const int row = NextRow();
  /* The failing fetch of rows:N:fail, reached after all N rows have been given. */
  if (row < 0) return Error(status, isc_random);
  if (row == 0) {
    Ok(status);
    /* 100 is the client's answer for the end of the rows. It is not an error, so the status vector
       is set to success first. */
    return 100;
  }
  if (da == NULL || da->sqld < Columns()) return Error(status, isc_dsql_sqlda_err);
  for (int i = 0; i < Columns(); ++i) {
    const XSQLVAR* var = &da->sqlvar[i];
    PutValue(i, var->sqldata);
    if (var->sqlind) *var->sqlind = 0;
  }
  return Ok(status);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* stmt,
                                              unsigned short option) {
  Log("free_statement %s", option == DSQL_drop ? "drop" : option == DSQL_close ? "close" : "?");
  if (!StatementGivenOut(stmt, "free_statement")) return Error(status, isc_bad_stmt_handle);
  /* Only a drop gives the handle back. After a close the statement is still held and must be
     dropped before the transaction ends. */
  if (option == DSQL_drop) *stmt = g_stmt = 0;
  return Ok(status);
}

/* ---- blobs and dates: present for the loader, never used by the tests -- */

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_open_blob2(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr,
                                     isc_blob_handle* blob, ISC_QUAD* id, ISC_USHORT bpbLength,
                                     const ISC_UCHAR* bpb) {
  (void)db, (void)tr, (void)blob, (void)id, (void)bpbLength, (void)bpb;
  Log("BAD open_blob2");
  return Error(status, isc_bad_segstr_handle);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_blob_info(ISC_STATUS* status, isc_blob_handle* blob, short itemLength,
                                    const ISC_SCHAR* items, short bufferLength,
                                    ISC_SCHAR* buffer) {
  (void)blob, (void)itemLength, (void)items, (void)bufferLength, (void)buffer;
  Log("BAD blob_info");
  return Error(status, isc_bad_segstr_handle);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob,
                                      unsigned short* got, unsigned short bufferLength,
                                      ISC_SCHAR* buffer) {
  (void)blob, (void)got, (void)bufferLength, (void)buffer;
  Log("BAD get_segment");
  return Error(status, isc_bad_segstr_handle);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_close_blob(ISC_STATUS* status, isc_blob_handle* blob) {
  (void)blob;
  Log("BAD close_blob");
  return Error(status, isc_bad_segstr_handle);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_create_blob2(ISC_STATUS* status, isc_db_handle* db,
                                       isc_tr_handle* tr, isc_blob_handle* blob, ISC_QUAD* id,
                                       short bpbLength, const ISC_SCHAR* bpb) {
  (void)db, (void)tr, (void)blob, (void)id, (void)bpbLength, (void)bpb;
  Log("BAD create_blob2");
  return Error(status, isc_bad_segstr_handle);
}

FAKE_EXPORT ISC_STATUS ISC_EXPORT isc_put_segment(ISC_STATUS* status, isc_blob_handle* blob,
                                      unsigned short length, const ISC_SCHAR* buffer) {
  (void)blob, (void)length, (void)buffer;
  Log("BAD put_segment");
  return Error(status, isc_bad_segstr_handle);
}

/* Has no status to return, so the log line is the only sign of the call, and `tm` is left
   unwritten; the two decoders below do the same. */
FAKE_EXPORT void ISC_EXPORT isc_decode_sql_date(const ISC_DATE* date, void* tm) {
  (void)date, (void)tm;
  Log("BAD decode_sql_date");
}

FAKE_EXPORT void ISC_EXPORT isc_decode_sql_time(const ISC_TIME* time, void* tm) {
  (void)time, (void)tm;
  Log("BAD decode_sql_time");
}

FAKE_EXPORT void ISC_EXPORT isc_decode_date(const ISC_QUAD* date, void* tm) {
  (void)date, (void)tm;
  Log("BAD decode_date");
}
