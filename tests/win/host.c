/* A Windows host for the add-in DLL, in plain C as the platform's own host is
   compiled by another compiler: no C++ ABI is involved. It declares the host
   interfaces itself, from the platform's binary layout: every object is a
   pointer to a table of entry points whose slot 0 is the (single) destructor
   slot, and on 32-bit Windows every entry is __stdcall with the object first.

   Usage: host.exe <add-in DLL> <scenario> [arguments]
   Prints one line per failed check and a summary; exit code 0 when all
   checks passed. */
#include <windows.h>
#include <psapi.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#if defined(__i386__)
#define HOSTCALL __stdcall
#else
#define HOSTCALL
#endif

typedef wchar_t WCHAR_T; /* UTF-16 code units on Windows */

/* ---- checks ---------------------------------------------------------- */

static int g_checks, g_failed;

static void Fail(int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fprintf(stdout, "FAIL host.c:%d: ", line);
  vfprintf(stdout, fmt, ap);
  fputc('\n', stdout);
  va_end(ap);
  ++g_failed;
}

#define CHECK(cond)                            \
  do {                                         \
    ++g_checks;                                \
    if (!(cond)) Fail(__LINE__, "%s", #cond); \
  } while (0)

/* Wide text as UTF-8 for messages. */
static const char* Utf8(const WCHAR_T* w) {
  static char buffers[4][4096];
  static int next;
  char* b = buffers[next++ & 3];
  if (w == NULL) return "(null)";
  if (WideCharToMultiByte(CP_UTF8, 0, w, -1, b, sizeof buffers[0], NULL, NULL) == 0) b[0] = 0;
  return b;
}

#define CHECK_WSTR(actual, expected)                                                \
  do {                                                                              \
    const WCHAR_T* a_ = (actual);                                                   \
    ++g_checks;                                                                     \
    if (a_ == NULL || wcscmp(a_, (expected)) != 0)                                  \
      Fail(__LINE__, "%s is \"%s\", expected \"%s\"", #actual, Utf8(a_), Utf8(expected)); \
  } while (0)

#define CHECK_LONG(actual, expected)                                              \
  do {                                                                            \
    long a_ = (long)(actual), e_ = (long)(expected);                              \
    ++g_checks;                                                                   \
    if (a_ != e_) Fail(__LINE__, "%s is %ld, expected %ld", #actual, a_, e_);     \
  } while (0)

/* ---- the host's value record ----------------------------------------- */

enum {
  VTYPE_EMPTY = 0,
  VTYPE_NULL = 1,
  VTYPE_I4 = 3,
  VTYPE_R8 = 5,
  VTYPE_TM = 7,
  VTYPE_PSTR = 8,
  VTYPE_BOOL = 11,
  VTYPE_PWSTR = 22
};

/* The platform's struct tm on Windows: MSVC's, nine ints. */
typedef struct HostTm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} HostTm;
_Static_assert(sizeof(HostTm) == 36, "MSVC's struct tm is nine ints");

typedef struct tVariant {
  union {
    struct {
      void* ptr;
      uint32_t len;
    } str;
    unsigned char bVal;
    int32_t lVal;
    unsigned char area[40];
  } u;
  uint32_t cbElements;
  uint16_t vt;
  uint16_t pad;
} tVariant;
_Static_assert(sizeof(tVariant) == 48, "tVariant is 48 bytes on Windows");
_Static_assert(offsetof(tVariant, cbElements) == 40, "cbElements at 40");
_Static_assert(offsetof(tVariant, vt) == 44, "vt at 44");
_Static_assert(sizeof(long) == 4, "long is 32-bit on Windows");

/* Host strings the host owns itself (the add-in must never free them). */
static void SetWide(tVariant* v, const WCHAR_T* text) {
  memset(v, 0, sizeof *v);
  v->vt = VTYPE_PWSTR;
  v->u.str.ptr = (void*)text;
  v->u.str.len = (uint32_t)wcslen(text);
}

static void SetNarrow(tVariant* v, const char* text) {
  memset(v, 0, sizeof *v);
  v->vt = VTYPE_PSTR;
  v->u.str.ptr = (void*)text;
  v->u.str.len = (uint32_t)strlen(text);
}

/* ---- the host's memory manager --------------------------------------- */

enum { kMaxBlocks = 256 };

typedef struct MemoryManager MemoryManager;
typedef struct MemoryManagerTable {
  void* destructor;
  bool(HOSTCALL* AllocMemory)(MemoryManager* self, void** p, unsigned long size);
  void(HOSTCALL* FreeMemory)(MemoryManager* self, void** p);
} MemoryManagerTable;

struct MemoryManager {
  const MemoryManagerTable* table;
  void* live[kMaxBlocks];
  unsigned long liveSize[kMaxBlocks];
  int liveCount;
  int allocations;
  int badFrees;      /* a pointer not given out, or given out and freed already */
  int refuseNext;    /* the next allocation fails */
  unsigned long lastSize;
};

static bool HOSTCALL AllocMemory(MemoryManager* self, void** p, unsigned long size) {
  ++self->allocations;
  self->lastSize = size;
  if (self->refuseNext) {
    self->refuseNext = 0;
    return false;
  }
  if (self->liveCount == kMaxBlocks) return false;
  *p = malloc(size ? size : 1);
  if (*p == NULL) return false;
  self->live[self->liveCount] = *p;
  self->liveSize[self->liveCount] = size;
  ++self->liveCount;
  return true;
}

static void HOSTCALL FreeMemory(MemoryManager* self, void** p) {
  for (int i = 0; i < self->liveCount; ++i) {
    if (self->live[i] != *p) continue;
    free(*p);
    self->live[i] = self->live[--self->liveCount];
    self->liveSize[i] = self->liveSize[self->liveCount];
    *p = NULL;
    return;
  }
  ++self->badFrees;
}

static const MemoryManagerTable kMemoryManagerTable = {NULL, AllocMemory, FreeMemory};

/* The size the memory manager handed out for `p`, or 0 when it did not. */
static unsigned long BlockSize(const MemoryManager* m, const void* p) {
  for (int i = 0; i < m->liveCount; ++i)
    if (m->live[i] == p) return m->liveSize[i];
  return 0;
}

/* A string the add-in handed over: checked as host memory, then freed. */
static void TakeString(MemoryManager* m, const WCHAR_T* s) {
  void* p = (void*)s;
  if (p != NULL) m->table->FreeMemory(m, &p);
}

/* ---- the host's connection object (errors) --------------------------- */

typedef struct AddInDefBase AddInDefBase;
typedef struct AddInDefBaseTable {
  void* destructor;
  bool(HOSTCALL* AddError)(AddInDefBase* self, unsigned short code, const WCHAR_T* source,
                           const WCHAR_T* descr, long scode);
  /* Read, Write, RegisterProfileAs, SetEventBufferDepth, GetEventBufferDepth,
     ExternalEvent, CleanEventBuffer: never called by the add-in, so left null. */
  void* unused[7];
  bool(HOSTCALL* SetStatusLine)(AddInDefBase* self, WCHAR_T* line);
  void(HOSTCALL* ResetStatusLine)(AddInDefBase* self);
} AddInDefBaseTable;

struct AddInDefBase {
  const AddInDefBaseTable* table;
  /* The status line calls: how many, the last text, and how many came from
     another thread than the one that made the connection. */
  int statusSets, statusResets, statusElsewhere, resetBeforeSet;
  DWORD thread;
  WCHAR_T statusLine[256];
  int errors;
  unsigned short code;
  long scode;
  WCHAR_T source[256];
  WCHAR_T descr[8192];
};

static void CopyWide(WCHAR_T* to, size_t size, const WCHAR_T* from) {
  if (from == NULL) from = L"(null)";
  wcsncpy(to, from, size - 1);
  to[size - 1] = 0;
}

static bool HOSTCALL AddError(AddInDefBase* self, unsigned short code, const WCHAR_T* source,
                              const WCHAR_T* descr, long scode) {
  ++self->errors;
  self->code = code;
  self->scode = scode;
  CopyWide(self->source, 256, source);
  CopyWide(self->descr, 8192, descr);
  return true;
}

static bool HOSTCALL SetStatusLine(AddInDefBase* self, WCHAR_T* line) {
  ++self->statusSets;
  if (self->statusResets > 0) self->resetBeforeSet = 1;
  if (GetCurrentThreadId() != self->thread) ++self->statusElsewhere;
  CopyWide(self->statusLine, 256, line);
  return true;
}

static void HOSTCALL ResetStatusLine(AddInDefBase* self) {
  ++self->statusResets;
  if (GetCurrentThreadId() != self->thread) ++self->statusElsewhere;
}

static const AddInDefBaseTable kAddInDefBaseTable = {NULL, AddError, {NULL}, SetStatusLine,
                                                     ResetStatusLine};

static void ResetErrors(AddInDefBase* c) {
  c->errors = 0;
  c->code = 0;
  c->scode = 0;
  c->source[0] = c->descr[0] = 0;
}

/* Exactly one AddError(1006, "Внешняя компонента", message, E_FAIL). */
#define CHECK_ONE_ERROR(conn, message)                                        \
  do {                                                                        \
    CHECK_LONG((conn)->errors, 1);                                            \
    CHECK_LONG((conn)->code, 1006);                                           \
    CHECK_WSTR((conn)->source, L"Внешняя компонента");                        \
    CHECK_LONG((unsigned long)(conn)->scode == 0x80004005UL, 1);              \
    CHECK_WSTR((conn)->descr, (message));                                     \
  } while (0)

/* ---- the add-in as the host sees it ---------------------------------- */

typedef const WCHAR_T*(__cdecl* GetClassNamesFn)(void);
typedef long(__cdecl* GetClassObjectFn)(const WCHAR_T* name, void** object);
typedef long(__cdecl* DestroyObjectFn)(void** object);

static GetClassNamesFn pGetClassNames;
static GetClassObjectFn pGetClassObject;
static DestroyObjectFn pDestroyObject;

/* Interface k of an object: the sub-object at k pointers, and its table. */
static void* Sub(void* object, int k) { return (char*)object + k * sizeof(void*); }
static void* const* Table(void* object, int k) { return *(void* const* const*)Sub(object, k); }

enum { kInitDone = 0, kLanguageExtender = 1, kLocale = 2 };
enum { kSlotsA = 5, kSlotsB = 17, kSlotsC = 2 };

/* Table A, IInitDoneBase. */
typedef bool(HOSTCALL* InitFn)(void*, void*);
typedef bool(HOSTCALL* SetMemManagerFn)(void*, void*);
typedef long(HOSTCALL* GetInfoFn)(void*);
typedef void(HOSTCALL* DoneFn)(void*);
/* Table B, ILanguageExtenderBase. */
typedef bool(HOSTCALL* RegisterExtensionAsFn)(void*, WCHAR_T**);
typedef long(HOSTCALL* CountFn)(void*);
typedef long(HOSTCALL* FindFn)(void*, const WCHAR_T*);
typedef const WCHAR_T*(HOSTCALL* NameFn)(void*, long, long);
typedef bool(HOSTCALL* PropValFn)(void*, long, tVariant*);
typedef bool(HOSTCALL* PropFlagFn)(void*, long);
typedef long(HOSTCALL* GetNParamsFn)(void*, long);
typedef bool(HOSTCALL* GetParamDefValueFn)(void*, long, long, tVariant*);
typedef bool(HOSTCALL* HasRetValFn)(void*, long);
typedef bool(HOSTCALL* CallAsProcFn)(void*, long, tVariant*, long);
typedef bool(HOSTCALL* CallAsFuncFn)(void*, long, tVariant*, tVariant*, long);
/* Table C, LocaleBase. */
typedef void(HOSTCALL* SetLocaleFn)(void*, const WCHAR_T*);

#define ENTRY(type, object, k, slot) ((type)Table((object), (k))[(slot)])
#define A(type, o, slot) ENTRY(type, o, kInitDone, slot)(Sub(o, kInitDone))
#define B(type, o, slot, ...) ENTRY(type, o, kLanguageExtender, slot)(Sub(o, kLanguageExtender), __VA_ARGS__)
#define B0(type, o, slot) ENTRY(type, o, kLanguageExtender, slot)(Sub(o, kLanguageExtender))

static bool Init(void* o, AddInDefBase* c) {
  return ENTRY(InitFn, o, kInitDone, 1)(Sub(o, kInitDone), c);
}
static bool SetMemManager(void* o, MemoryManager* m) {
  return ENTRY(SetMemManagerFn, o, kInitDone, 2)(Sub(o, kInitDone), m);
}
static long GetInfo(void* o) { return A(GetInfoFn, o, 3); }
static void Done(void* o) { A(DoneFn, o, 4); }
static bool RegisterExtensionAs(void* o, WCHAR_T** name) {
  return B(RegisterExtensionAsFn, o, 1, name);
}
static long GetNProps(void* o) { return B0(CountFn, o, 2); }
static long FindProp(void* o, const WCHAR_T* n) { return B(FindFn, o, 3, n); }
static long GetNMethods(void* o) { return B0(CountFn, o, 9); }
static bool GetPropVal(void* o, long n, tVariant* v) { return B(PropValFn, o, 5, n, v); }
static long FindMethod(void* o, const WCHAR_T* n) { return B(FindFn, o, 10, n); }
static const WCHAR_T* GetMethodName(void* o, long n, long alias) {
  return B(NameFn, o, 11, n, alias);
}
static long GetNParams(void* o, long n) { return B(GetNParamsFn, o, 12, n); }
static bool GetParamDefValue(void* o, long n, long p, tVariant* v) {
  return B(GetParamDefValueFn, o, 13, n, p, v);
}
static bool HasRetVal(void* o, long n) { return B(HasRetValFn, o, 14, n); }
static bool CallAsProc(void* o, long n, tVariant* p, long count) {
  return B(CallAsProcFn, o, 15, n, p, count);
}
static bool CallAsFunc(void* o, long n, tVariant* r, tVariant* p, long count) {
  return B(CallAsFuncFn, o, 16, n, r, p, count);
}
static void SetLocale(void* o, const WCHAR_T* locale) {
  ENTRY(SetLocaleFn, o, kLocale, 1)(Sub(o, kLocale), locale);
}

/* ---- shared state of a run ------------------------------------------- */

static MemoryManager g_memory = {.table = &kMemoryManagerTable};
static AddInDefBase g_connection = {.table = &kAddInDefBaseTable};

static HMODULE LoadAddIn(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  if (dll == NULL) {
    printf("FAIL cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    exit(2);
  }
  pGetClassNames = (GetClassNamesFn)(void*)GetProcAddress(dll, "GetClassNames");
  pGetClassObject = (GetClassObjectFn)(void*)GetProcAddress(dll, "GetClassObject");
  pDestroyObject = (DestroyObjectFn)(void*)GetProcAddress(dll, "DestroyObject");
  if (!pGetClassNames || !pGetClassObject || !pDestroyObject) {
    printf("FAIL %s does not export GetClassNames, GetClassObject and DestroyObject\n", path);
    exit(2);
  }
  return dll;
}

/* No host memory leaked or freed twice, and no value left owning any. */
static void CheckMemory(void) {
  CHECK_LONG(g_memory.badFrees, 0);
  CHECK_LONG(g_memory.liveCount, 0);
}

/* ---- scenario: the host interface ------------------------------------ */

static void CheckTables(void* o) {
  static const int slots[3] = {kSlotsA, kSlotsB, kSlotsC};
  void* const* block = (void* const*)o;
  for (int k = 0; k < 3; ++k) {
    /* One destructor slot, left null: the host destroys through DestroyObject. */
    CHECK(Table(o, k)[0] == NULL);
    for (int s = 1; s < slots[k]; ++s) {
      ++g_checks;
      if (Table(o, k)[s] == NULL) Fail(__LINE__, "table %d slot %d is null", k, s);
    }
  }
  /* Three table addresses, a null, and the object address once per interface. */
  CHECK(block[3] == NULL);
  CHECK(block[4] != NULL && block[4] == block[5] && block[5] == block[6]);
}

static void ScenarioInterface(void) {
  CHECK_WSTR(pGetClassNames(), L"TRediReraDivu");

  void* untouched = (void*)&untouched;
  CHECK_LONG(pGetClassObject(L"TREDIRERADIVU", &untouched), 0);
  CHECK(untouched == (void*)&untouched);
  CHECK_LONG(pGetClassObject(L"", &untouched), 0);
  CHECK(untouched == (void*)&untouched);

  void* o = NULL;
  CHECK_LONG(pGetClassObject(L"TRediReraDivu", &o), 1);
  if (o == NULL) return;
  void* other = NULL;
  CHECK_LONG(pGetClassObject(L"TRediReraDivu", &other), 1);
  CHECK(other != NULL && other != o);
  CheckTables(o);
  if (other != NULL) {
    /* The tables are process-wide; each block holds its own object. */
    for (int k = 0; k < 3; ++k) CHECK(Table(o, k) == Table(other, k));
    CHECK(((void**)o)[4] != ((void**)other)[4]);
    CHECK_LONG(pDestroyObject(&other), 0);
  }

  /* Before setMemManager nothing can be handed to the host. */
  WCHAR_T* name = (WCHAR_T*)&name;
  CHECK(RegisterExtensionAs(o, &name));
  CHECK(name == NULL);

  CHECK(Init(o, &g_connection));
  CHECK(SetMemManager(o, &g_memory));
  CHECK_LONG(GetInfo(o), 2000);

  name = NULL;
  CHECK(RegisterExtensionAs(o, &name));
  CHECK_WSTR(name, L"RediReraDivu");
  CHECK_LONG(BlockSize(&g_memory, name), 26);
  TakeString(&g_memory, name);

  CHECK_LONG(GetNProps(o), 4);
  CHECK_LONG(FindProp(o, L"Report"), 3);
  CHECK_LONG(FindProp(o, L"Отчет"), 3);
  CHECK_LONG(FindProp(o, L"ExecuteQuery"), -1);
  CHECK_LONG(GetNMethods(o), 3);
  static const struct {
    const WCHAR_T* name;
    long found;
  } lookups[] = {
      {L"ExecuteQuery", 0},    {L"ВыполнитьЗапрос", 0}, {L"executequery", -1},
      {L"EXECUTEQUERY", -1},   {L"выполнитьзапрос", -1}, {L"ExecuteQuery ", -1},
      {L"", -1},               {L"Execute", -1},
      /* The user locale's collation, not code units: a soft hyphen is ignored. */
      {L"Execute\u00ADQuery", 0},
  };
  for (size_t i = 0; i < sizeof lookups / sizeof lookups[0]; ++i) {
    long got = FindMethod(o, lookups[i].name);
    ++g_checks;
    if (got != lookups[i].found)
      Fail(__LINE__, "FindMethod(\"%s\") is %ld, expected %ld", Utf8(lookups[i].name), got,
           lookups[i].found);
  }

  const WCHAR_T* n0 = GetMethodName(o, 0, 0);
  CHECK_WSTR(n0, L"ExecuteQuery");
  CHECK_LONG(BlockSize(&g_memory, n0), 26);
  TakeString(&g_memory, n0);
  const WCHAR_T* n1 = GetMethodName(o, 0, 1);
  CHECK_WSTR(n1, L"ВыполнитьЗапрос");
  CHECK_LONG(BlockSize(&g_memory, n1), 32);
  TakeString(&g_memory, n1);

  /* A refused host allocation gives the host a null, never a failure. */
  g_memory.refuseNext = 1;
  CHECK(GetMethodName(o, 0, 0) == NULL);
  g_memory.refuseNext = 1;
  name = (WCHAR_T*)&name;
  CHECK(RegisterExtensionAs(o, &name));
  CHECK(name == NULL);

  CHECK_LONG(GetNParams(o, 0), 4);
  CHECK(HasRetVal(o, 0));
  tVariant def;
  memset(&def, 0xA5, sizeof def);
  CHECK(!GetParamDefValue(o, 0, 3, &def));
  unsigned char pattern[sizeof def];
  memset(pattern, 0xA5, sizeof pattern);
  CHECK(memcmp(&def, pattern, sizeof def) == 0);

  SetLocale(o, L"ru_RU");
  CHECK_LONG(GetInfo(o), 2000);

  /* A failing call reaches the host as one error and false, as a function
     and as a procedure; host parameters stay the host's. */
  static const WCHAR_T* const wide[4] = {L"db", L"select 1 from rdb$database", L"out.xml", L""};
  tVariant params[4], result;
  for (int i = 0; i < 4; ++i) SetWide(&params[i], wide[i]);
  memset(&result, 0, sizeof result);
  ResetErrors(&g_connection);
  CHECK(!CallAsFunc(o, 0, &result, params, 4));
  CHECK_LONG(g_connection.errors, 1);
  CHECK_LONG(g_connection.code, 1006);
  CHECK_WSTR(g_connection.source, L"Внешняя компонента");
  CHECK_LONG((unsigned long)g_connection.scode == 0x80004005UL, 1);
  CHECK(g_connection.descr[0] != 0);
  CHECK_LONG(result.vt, VTYPE_EMPTY);

  static const char* const narrow[4] = {"db", "select 1 from rdb$database", "out.xml", ""};
  for (int i = 0; i < 4; ++i) SetNarrow(&params[i], narrow[i]);
  ResetErrors(&g_connection);
  CHECK(!CallAsProc(o, 0, params, 4));
  CHECK_LONG(g_connection.errors, 1);
  CHECK_LONG(g_connection.code, 1006);
  for (int i = 0; i < 4; ++i) CHECK(params[i].u.str.ptr == narrow[i]);

  Done(o);
  CHECK_LONG(pDestroyObject(&o), 0);
  void* none = NULL;
  CHECK_LONG(pDestroyObject(&none), 0);
  CheckMemory();
}

/* ---- scenario: calls of ExecuteQuery ----------------------------------- */

static void* NewObject(void) {
  void* o = NULL;
  if (pGetClassObject(L"TRediReraDivu", &o) != 1 || o == NULL) {
    printf("FAIL GetClassObject(\"TRediReraDivu\") made no object\n");
    exit(2);
  }
  CHECK(Init(o, &g_connection));
  CHECK(SetMemManager(o, &g_memory));
  return o;
}

static void ReleaseObject(void* o) {
  Done(o);
  CHECK_LONG(pDestroyObject(&o), 0);
}

/* ExecuteQuery(database, SQL text of sqlLength units, output file, connection parameters). */
static bool ExecuteQuery2(void* o, const WCHAR_T* database, const WCHAR_T* sql, size_t sqlLength,
                          const WCHAR_T* file, const WCHAR_T* params, tVariant* result) {
  tVariant p[4];
  SetWide(&p[0], database);
  SetWide(&p[1], sql);
  p[1].u.str.len = (uint32_t)sqlLength;
  SetWide(&p[2], file);
  SetWide(&p[3], params);
  memset(result, 0, sizeof *result);
  ResetErrors(&g_connection);
  long method = FindMethod(o, L"ВыполнитьЗапрос");
  CHECK_LONG(method, 0);
  bool ok = CallAsFunc(o, method, result, p, 4);
  /* Parameters are the host's: never freed or moved by the add-in. */
  CHECK(p[0].u.str.ptr == database && p[1].u.str.ptr == sql && p[2].u.str.ptr == file &&
        p[3].u.str.ptr == params);
  return ok;
}

/* ExecuteQuery(database, SQL text, output file, connection parameters). */
static bool ExecuteQuery(void* o, const WCHAR_T* database, const WCHAR_T* sql,
                         const WCHAR_T* file, const WCHAR_T* params, tVariant* result) {
  return ExecuteQuery2(o, database, sql, wcslen(sql), file, params, result);
}

static bool FileExists(const WCHAR_T* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* The whole file, NUL-terminated; *size is its length. */
static char* ReadFile_(const WCHAR_T* path, size_t* size) {
  FILE* f = _wfopen(path, L"rb");
  if (f == NULL) return NULL;
  char* data = malloc(1 << 16);
  *size = data ? fread(data, 1, (1 << 16) - 1, f) : 0;
  if (data) data[*size] = 0;
  fclose(f);
  return data;
}

typedef const char*(__cdecl* FakeLogFn)(void);

/* What the fake client received since the last attach. */
static const char* FakeLog(void) {
  HMODULE fake = GetModuleHandleA("gds32.dll");
  FakeLogFn log = fake ? (FakeLogFn)(void*)GetProcAddress(fake, "fake_log") : NULL;
  return log ? log() : "";
}

#define CHECK_TEXT(actual, expected)                                                 \
  do {                                                                               \
    const char* a_ = (actual);                                                       \
    const char* e_ = (expected);                                                     \
    ++g_checks;                                                                      \
    if (a_ == NULL || strcmp(a_, e_) != 0)                                           \
      Fail(__LINE__, "%s is\n%s\nexpected\n%s", #actual, a_ ? a_ : "(null)", e_);    \
  } while (0)

/* Per ANSI code page: what a Windows locale makes of our texts. */
typedef struct CodePageCase {
  unsigned codePage;
  char decimal;
  /* a database name in the code page, and as the client receives it, in hex
     (UTF-8) */
  const WCHAR_T* database;
  const char* databaseHex;
  /* the select, with a literal of the code page */
  const WCHAR_T* select;
  /* the select's statement text, in hex: trimmed, and ending in CR LF as
     every statement text does */
  const char* sqlHex;
  /* kOutsideEither in the SQL text refused: the first character the code
     page lacks */
  const WCHAR_T* refusal;
  /* What a document declares without lc_ctype: the code page's set, which
     the attach then asks for (its lc_ctype item in hex). */
  const char* declared;
  const char* lcCtypeHex;
} CodePageCase;

static const WCHAR_T kOutsideEither[] = L"select 'базы中' from rdb$database";

/* A select the fake client answers with its rows in the rows:N modes; any
   code page holds its text. */
static const WCHAR_T kSelect[] = L"select amount, name from t";

/* The set_bind item every attach begins with: the types a Firebird 3 client
   can carry, asked of every server. */
/* isc_dpb_utf8_filename, which every attach ends with: the name is UTF-8. */
#define kUtf8NameHex "4D00"
#define kBindingHex "5D37696E7431323820746F206C65676163793B646563666C6F617420746F206C65676163793B74696D65207A6F6E6520746F206C6567616379"

static const CodePageCase kCodePages[] = {
    {1251, ',', L"C:\\базы\\1.fdb", "433A5CD0B1D0B0D0B7D18B5C312E666462",
     L" \r\n select amount, name from t where name = 'Привет'\r\n ",
     "73656C65637420616D6F756E742C206E616D652066726F6D2074207768657265206E616D65203D2027CFF0E8E2E5F2270D0A",
     L"The SQL text contains a character that WINDOWS-1251 cannot represent (U+4E2D) at position 13",
     "WINDOWS-1251", "300757494E31323531"},
    {1252, '.', L"C:\\Bücher\\1.fdb", "433A5C42C3BC636865725C312E666462",
     L" \r\n select amount, name from t where name = 'Grüße'\r\n ",
     "73656C65637420616D6F756E742C206E616D652066726F6D2074207768657265206E616D65203D20274772FCDF65270D0A",
     L"The SQL text contains a character that WINDOWS-1252 cannot represent (U+0431) at position 9",
     "WINDOWS-1252", "300757494E31323532"},
};

/* The ANSI code page of this thread's locale. */
static unsigned ThreadCodePage(void) {
  char buffer[8] = "";
  GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, buffer, sizeof buffer);
  return (unsigned)strtoul(buffer, NULL, 10);
}

static const CodePageCase* CurrentCodePage(unsigned expected) {
  ++g_checks;
  if (ThreadCodePage() != expected) {
    Fail(__LINE__, "the thread's ANSI code page is %u, expected %u", ThreadCodePage(), expected);
    return NULL;
  }
  for (size_t i = 0; i < sizeof kCodePages / sizeof kCodePages[0]; ++i)
    if (kCodePages[i].codePage == expected) return &kCodePages[i];
  Fail(__LINE__, "no expectations for code page %u", expected);
  return NULL;
}

static void CheckMissingClient(void* o, const WCHAR_T* out) {
  /* The first line as it always was, the second naming the library and the
     system's text for the loader's error. */
  static const WCHAR_T kMissing[] =
      L"InterBase library gds32.dll not found in the path. Please install InterBase to use this "
      L"functionality\r\nTried \"gds32.dll\": ";
  WCHAR_T expected[512];
  WCHAR_T reason[256] = L"";
  CHECK(LoadLibraryA("gds32.dll") == NULL);
  const DWORD code = GetLastError();
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                           reason, sizeof reason / sizeof reason[0], NULL);
  while (n > 0 && (reason[n - 1] == L'\r' || reason[n - 1] == L'\n' || reason[n - 1] == L' '))
    reason[--n] = 0;
  CHECK(n > 0);
  swprintf(expected, 512, L"%ls%ls", kMissing, reason);
  CHECK(GetModuleHandleA("gds32.dll") == NULL);
  /* Every call tries to load it again, and fails the same way. */
  for (int i = 0; i < 2; ++i) {
    tVariant result;
    CHECK(!ExecuteQuery(o, L"C:\\db.fdb", L"select 1 from rdb$database", out, L"", &result));
    CHECK_ONE_ERROR(&g_connection, expected);
    CHECK_LONG(result.vt, VTYPE_EMPTY);
    CHECK(!FileExists(out));
  }
}

/* Which of the client's interfaces the add-in is to call: the legacy
   functions, or the objects of fb_get_master_interface (the fake logs their
   calls as "<interface>::<method>"). */
static bool g_objects;

/* How the fake logs an attach on that path. */
static const char* AttachWord(void) { return g_objects ? "IProvider::attachDatabase" : "attach"; }

static void CheckAttachError(void* o, const CodePageCase* cp, const WCHAR_T* out) {
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "attach-error");
  tVariant result;
  CHECK(!ExecuteQuery(o, cp->database, L"select 1 from rdb$database", out,
                      L"user_name=SYSDBA\r\nlc_ctype=UTF8", &result));
  /* The client's three lines, joined by CR LF, without the final period,
     read in the connection's UTF-8 (the fake client names the file as it
     received it). */
  WCHAR_T message[1024];
  swprintf(message, 1024,
           L"I/O error during \"open\" operation for file \"%ls\"\r\n"
           L"Error while trying to open file\r\n"
           L"The system cannot find the file specified",
           cp->database);
  CHECK_ONE_ERROR(&g_connection, message);
  CHECK_LONG(result.vt, VTYPE_EMPTY);
  CHECK(!FileExists(out));
  /* The attach was all: nothing to detach, no transaction, no statement. */
  char expected[1024];
  snprintf(expected, sizeof expected,
           "%s name=%s\n%s dpb=01" kBindingHex "1C06535953444241300455544638" kUtf8NameHex "\n",
           AttachWord(), cp->databaseHex, AttachWord());
  CHECK_TEXT(FakeLog(), expected);
}

/* A character the code page lacks, or a zero character, is refused before
   anything reaches the client: no attach resets its log. */
static void CheckRefusedText(void* o, const CodePageCase* cp, const WCHAR_T* out) {
  static char before[65536];
  snprintf(before, sizeof before, "%s", FakeLog());
  tVariant result;
  CHECK(!ExecuteQuery(o, cp->database, kOutsideEither, out, L"user_name=SYSDBA", &result));
  CHECK_ONE_ERROR(&g_connection, cp->refusal);
  static const WCHAR_T kZero[] = L"select 1\0 from rdb$database";
  CHECK(!ExecuteQuery2(o, cp->database, kZero, sizeof kZero / sizeof kZero[0] - 1, out,
                       L"user_name=SYSDBA", &result));
  CHECK_ONE_ERROR(&g_connection, L"The SQL text contains a zero character at position 9");
  CHECK_TEXT(FakeLog(), before);
  CHECK(!FileExists(out));
}

/* The order of client calls for a select of one row. */
static const char* const kSelectCalls[] = {
    "attach",           "attach",        "database_info",   "start_multiple",
    "alloc_statement2", "prepare",       "sql_info",        "describe",
    "describe",         "execute2",      "set_cursor_name", "fetch",
    "fetch",            "free_statement close", "free_statement drop", "commit",
    "detach",
};

/* The same select through the object interface: these calls, in this
   order, with others between them (describing the columns, say); the last
   is the detach, and no legacy function is called. */
static const char* const kObjectSelectCalls[] = {
    "IProvider::attachDatabase", "IProvider::attachDatabase", "IAttachment::startTransaction",
    "IAttachment::prepare",      "IStatement::openCursor",    "IResultSet::fetchNext",
    "IResultSet::fetchNext",     "IResultSet::close",         "IStatement::free",
    "ITransaction::commit",      "IAttachment::detach",
};

static size_t LineLength(const char* line) {
  const char* end = strchr(line, '\n');
  return end ? (size_t)(end - line) : strlen(line);
}

static bool LineIs(const char* line, size_t n, const char* call) {
  const size_t want = strlen(call);
  return n >= want && strncmp(line, call, want) == 0 && (n == want || line[want] == ' ');
}

static void CheckObjectCalls(const char* log) {
  const size_t count = sizeof kObjectSelectCalls / sizeof kObjectSelectCalls[0];
  size_t found = 0;
  const char* last = log;
  for (const char* line = log; *line != 0;) {
    const size_t n = LineLength(line);
    ++g_checks;
    if (strstr(line, "::") == NULL || (size_t)(strstr(line, "::") - line) > n)
      Fail(__LINE__, "a legacy call on the object path: \"%.*s\"; all calls:\n%s", (int)n, line,
           log);
    if (found < count && LineIs(line, n, kObjectSelectCalls[found])) ++found;
    last = line;
    line += n;
    if (*line == '\n') ++line;
  }
  ++g_checks;
  if (found != count)
    Fail(__LINE__, "no \"%s\" where expected; all calls:\n%s", kObjectSelectCalls[found], log);
  ++g_checks;
  if (!LineIs(last, LineLength(last), "IAttachment::detach"))
    Fail(__LINE__, "the detach is not the last call:\n%s", log);
}

static void CheckCallOrder(const char* log, const char* const* calls, size_t count) {
  const char* line = log;
  size_t i = 0;
  for (; *line != 0 && i < count; ++i) {
    const char* end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    size_t want = strlen(calls[i]);
    ++g_checks;
    if (n < want || strncmp(line, calls[i], want) != 0 || (n > want && line[want] != ' ')) {
      Fail(__LINE__, "client call %u is \"%.*s\", expected \"%s\"; all calls:\n%s", (unsigned)i,
           (int)n, line, calls[i], log);
      return;
    }
    line = end ? end + 1 : line + n;
  }
  ++g_checks;
  if (i != count || *line != 0)
    Fail(__LINE__, "%u client calls expected, got:\n%s", (unsigned)count, log);
}

typedef void(__cdecl* FakeAttachThreadFn)(DWORD*, SIZE_T*, LCID*);

/* The client is called on a thread of the add-in's own, with the large
   stack reserved and this thread's locale. */
static void CheckWorkerThread(void) {
  HMODULE fake = GetModuleHandleA("gds32.dll");
  FakeAttachThreadFn get =
      fake ? (FakeAttachThreadFn)(void*)GetProcAddress(fake, "fake_attach_thread") : NULL;
  CHECK(get != NULL);
  if (get == NULL) return;
  DWORD id = 0;
  SIZE_T stack = 0;
  LCID locale = 0;
  get(&id, &stack, &locale);
  const SIZE_T want = (SIZE_T)(sizeof(void*) == 4 ? 64 : 256) << 20;
  ++g_checks;
  if (id == 0 || id == GetCurrentThreadId())
    Fail(__LINE__, "the client was called on the host's thread (%lu)", (unsigned long)id);
  ++g_checks;
  if (stack < want)
    Fail(__LINE__, "the client's thread has a stack of %lu bytes, expected at least %lu",
         (unsigned long)stack, (unsigned long)want);
  CHECK_LONG(locale, GetThreadLocale());
}

/* The document of the fake client's select of one row, declared in `encoding`
   around its NAME bytes. */
static void OneRowDocument(char* out, size_t size, const char* encoding, char decimal,
                           const char* name) {
  snprintf(out, size,
           "<?xml version=\"1.0\" encoding=\"%s\" ?>\r\n"
           "<TABLE>\r\n"
           "\t<FIELDS>\r\n"
           "\t\t<FIELD NAME=\"AMOUNT\"/>\r\n"
           "\t\t<FIELD NAME=\"NAME\"/>\r\n"
           "\t</FIELDS>\r\n"
           "\t<DATA>\r\n"
           "\t\t<ROW  AMOUNT=\"12%c34\" NAME=\"%s\" />\r\n"
           "\t</DATA>\r\n"
           "</TABLE>\r\n",
           encoding, decimal, name);
}

/* A select of one row; the parameter buffer's hex begins with `dpb`. */
static void CheckSelect(void* o, const WCHAR_T* select, const char* sqlHex, char decimal,
                        const WCHAR_T* out, const WCHAR_T* params, const char* dpb,
                        const char* declared) {
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select");
  DeleteFileW(out);
  tVariant result;
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", select, out, params, &result));
  CHECK_LONG(g_connection.errors, 0);
  if (g_connection.errors) printf("    AddError: %s\n", Utf8(g_connection.descr));
  CHECK_LONG(result.vt, VTYPE_BOOL);
  CHECK_LONG(result.u.bVal, 1);

  CheckWorkerThread();
  const char* log = FakeLog();
  if (g_objects)
    CheckObjectCalls(log);
  else
    CheckCallOrder(log, kSelectCalls, sizeof kSelectCalls / sizeof kSelectCalls[0]);
  CHECK(strstr(log, "BAD") == NULL);
  char line[1024];
  snprintf(line, sizeof line, "%s dpb=%s", AttachWord(), dpb);
  ++g_checks;
  if (strstr(log, line) == NULL) Fail(__LINE__, "no \"%s\" in\n%s", line, log);
  char prepare[1024];
  snprintf(prepare, sizeof prepare, "prepare dialect=3 sql=%s\n", sqlHex);
  ++g_checks;
  if (strstr(log, prepare) == NULL) Fail(__LINE__, "no \"%s\" in\n%s", prepare, log);

  char expected[1024];
  OneRowDocument(expected, sizeof expected, declared, decimal, "\xCF\xF0\xE8\xE2\xE5\xF2");
  size_t size = 0;
  char* document = ReadFile_(out, &size);
  CHECK(document != NULL);
  if (document != NULL) {
    CHECK_LONG(size, strlen(expected));
    CHECK_TEXT(document, expected);
  }
  free(document);
  DeleteFileW(out);
}

/* lc_ctype=UTF8: the statement reaches the client in UTF-8, whatever the
   code page lacks, the name in UTF-8 with isc_dpb_utf8_filename, and the
   document declares UTF-8 around the client's UTF-8 text. */
static void CheckUtf8(void* o, char decimal, const WCHAR_T* out) {
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select");
  DeleteFileW(out);
  tVariant result;
  CHECK(ExecuteQuery(o, L"C:\\базы\\中.fdb", L"select amount, name from t where name = 'Қазақ 中 😀'",
                     out, L"user_name=SYSDBA\r\nlc_ctype=UTF8", &result));
  CHECK_LONG(g_connection.errors, 0);
  if (g_connection.errors) printf("    AddError: %s\n", Utf8(g_connection.descr));
  const char* log = FakeLog();
  char nameLine[256], dpbLine[512];
  snprintf(nameLine, sizeof nameLine, "%s name=433A5CD0B1D0B0D0B7D18B5CE4B8AD2E666462\n",
           AttachWord());
  snprintf(dpbLine, sizeof dpbLine,
           "%s dpb=01" kBindingHex "1C06535953444241300455544638" kUtf8NameHex "\n", AttachWord());
  const char* const kLines[] = {
      nameLine,
      dpbLine,
      "prepare dialect=3 sql=73656C65637420616D6F756E742C206E616D652066726F6D2074207768657265206E"
      "616D65203D2027D29AD0B0D0B7D0B0D29B20E4B8AD20F09F9880270D0A\n",
  };
  for (size_t i = 0; i < sizeof kLines / sizeof kLines[0]; ++i) {
    ++g_checks;
    if (strstr(log, kLines[i]) == NULL) Fail(__LINE__, "no \"%s\" in\n%s", kLines[i], log);
  }
  char expected[1024];
  OneRowDocument(expected, sizeof expected, "UTF-8", decimal, "Привет");
  size_t size = 0;
  char* document = ReadFile_(out, &size);
  CHECK(document != NULL);
  if (document != NULL) CHECK_TEXT(document, expected);
  free(document);
  DeleteFileW(out);
}

/* The document an XML reader reads back exactly: a line break inside a
   value as character references; a character XML cannot hold refused,
   rolled back, no file. */
static void CheckStrictValues(void* o, const WCHAR_T* out) {
  tVariant result;
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select-crlf");
  DeleteFileW(out);
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", L"select amount, name from t", out, L"user_name=SYSDBA",
                     &result));
  CHECK_LONG(g_connection.errors, 0);
  size_t size = 0;
  char* document = ReadFile_(out, &size);
  CHECK(document != NULL);
  if (document != NULL) CHECK(strstr(document, " NAME=\"a&#13;&#10;b\" />\r\n") != NULL);
  free(document);

  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select-gs");
  DeleteFileW(out);
  CHECK(!ExecuteQuery(o, L"C:\\db.fdb", L"select amount, name from t", out, L"user_name=SYSDBA",
                      &result));
  CHECK_ONE_ERROR(&g_connection, L"Row 1, column \"NAME\" holds the character U+001D, which an "
                                 L"XML document cannot hold");
  CHECK_LONG(result.vt, VTYPE_EMPTY);
  CHECK(GetFileAttributesW(out) == INVALID_FILE_ATTRIBUTES);
  CHECK(strstr(FakeLog(), "BAD") == NULL);
  CHECK(strstr(FakeLog(), "rollback") != NULL);
  CHECK(strstr(FakeLog(), "commit") == NULL);
}

/* The bytes a set leaves undefined are refused by one table, as on Linux,
   not by what MultiByteToWideChar makes of them (it maps 0x81 in 1252 to
   U+0081, for one); a byte the set defines passes. */
static void CheckUndefinedBytes(void* o, const WCHAR_T* out) {
  static const struct {
    const WCHAR_T* params;
    const char* declared;
    const char* hex;     /* the value's bytes */
    const char* refused; /* the byte refused; NULL: written */
  } kCases[] = {
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "81", "81"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "8D", "8D"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "8F", "8F"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "90", "90"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "419D", "9D"},
      {L"user_name=SYSDBA\r\nlc_ctype=ISO8859_7", "ISO-8859-7", "AE", "AE"},
      {L"user_name=SYSDBA\r\nlc_ctype=ISO8859_7", "ISO-8859-7", "D2", "D2"},
      {L"user_name=SYSDBA\r\nlc_ctype=ISO8859_7", "ISO-8859-7", "41FF", "FF"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1251", "WINDOWS-1251", "98", "98"},
      {L"user_name=SYSDBA\r\nlc_ctype=WIN1252", "WINDOWS-1252", "8098", NULL},
      {L"user_name=SYSDBA\r\nlc_ctype=ISO8859_7", "ISO-8859-7", "C1A4", NULL},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    char mode[32];
    snprintf(mode, sizeof mode, "bytes:%s", kCases[i].hex);
    SetEnvironmentVariableA("FAKE_GDS32_MODE", mode);
    DeleteFileW(out);
    tVariant result;
    const bool ok = ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, kCases[i].params, &result);
    if (kCases[i].refused != NULL) {
      CHECK(!ok);
      WCHAR_T message[256];
      swprintf(message, 256, L"Row 1, column \"NAME\" holds the byte 0x%hs, which is no character in %hs",
               kCases[i].refused, kCases[i].declared);
      CHECK_ONE_ERROR(&g_connection, message);
      CHECK(GetFileAttributesW(out) == INVALID_FILE_ATTRIBUTES);
      CHECK(strstr(FakeLog(), "commit") == NULL);
      continue;
    }
    CHECK(ok);
    CHECK_LONG(g_connection.errors, 0);
    char value[16] = "";
    for (size_t k = 0; kCases[i].hex[2 * k] != 0; ++k) {
      const char pair[3] = {kCases[i].hex[2 * k], kCases[i].hex[2 * k + 1], 0};
      value[k] = (char)strtoul(pair, NULL, 16);
    }
    char head[64], row[64];
    snprintf(head, sizeof head, "encoding=\"%s\"", kCases[i].declared);
    snprintf(row, sizeof row, " NAME=\"%s\" />\r\n", value);
    size_t size = 0;
    char* document = ReadFile_(out, &size);
    ++g_checks;
    if (document == NULL || strstr(document, head) == NULL || strstr(document, row) == NULL)
      Fail(__LINE__, "no %s and %s in\n%s", head, row, document ? document : "(none)");
    free(document);
  }
  DeleteFileW(out);
}

/* A lone surrogate has no UTF-8 form: the name is refused with its
   position before anything reaches the client, as a zero character is. */
static void CheckLoneSurrogate(void* o, const WCHAR_T* out) {
  static char before[65536];
  snprintf(before, sizeof before, "%s", FakeLog());
  const WCHAR_T name[] = {'C', ':', '\\', 'd', 'b', 0xD800, '.', 'f', 'd', 'b', 0};
  tVariant result;
  CHECK(!ExecuteQuery(o, name, kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_ONE_ERROR(&g_connection,
                  L"The database name contains a character that UTF-8 cannot represent (U+D800) "
                  L"at position 6");
  CHECK_TEXT(FakeLog(), before);
  CHECK(!FileExists(out));
}

/* Saving into a folder that does not exist: the full path and the system's
   own text for the failure, without its trailing period and line break. */
static void CheckCannotCreate(void* o) {
  static const WCHAR_T kRelative[] = L"no-such-folder\\result.xml";
  WCHAR_T full[MAX_PATH], text[512], expected[1024];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, full);
  CHECK(n > 0 && n + wcslen(kRelative) + 2 < MAX_PATH);
  wcscat(full, L"\\");
  wcscat(full, kRelative);
  n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                     ERROR_PATH_NOT_FOUND, 0, text, 512, NULL);
  /* The system's text ends in a period and a line break, which must go. */
  CHECK(n >= 3 && wcscmp(text + n - 3, L".\r\n") == 0);
  while (n > 0 && (text[n - 1] == L'.' || text[n - 1] <= L' ')) text[--n] = 0;
  CHECK(n > 0);
  swprintf(expected, 1024, L"Cannot create file \"%ls\". %ls", full, text);

  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select");
  /* The system's text reaches the host whole in either encoding of a call. */
  static const WCHAR_T* const kParams[] = {L"user_name=SYSDBA", L"user_name=SYSDBA\r\nlc_ctype=UTF8"};
  for (size_t i = 0; i < 2; ++i) {
    tVariant result;
    CHECK(!ExecuteQuery(o, L"C:\\db.fdb", L"select 1 from rdb$database", kRelative, kParams[i], &result));
    CHECK_ONE_ERROR(&g_connection, expected);
    CHECK_LONG(result.vt, VTYPE_EMPTY);
    /* The file is opened before the commit: the transaction is rolled back,
       and all is released. */
    CHECK(strstr(FakeLog(), "BAD") == NULL);
    CHECK(strstr(FakeLog(), "rollback") != NULL);
    CHECK(strstr(FakeLog(), "commit") == NULL);
    CHECK(strstr(FakeLog(), "detach") != NULL);
  }
}

/* The whole file, NUL-terminated, or NULL; *size is its length. */
static char* ReadWhole(const WCHAR_T* path, size_t* size) {
  FILE* f = _wfopen(path, L"rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = n >= 0 ? malloc((size_t)n + 1) : NULL;
  *size = data ? fread(data, 1, (size_t)n, f) : 0;
  if (data) data[*size] = 0;
  fclose(f);
  return data;
}

static void WriteWhole(const WCHAR_T* path, const char* text) {
  FILE* f = _wfopen(path, L"wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  fputs(text, f);
  fclose(f);
}

/* The names in a folder, "." and ".." left out, one per line. */
static const char* Entries(const WCHAR_T* dir) {
  static char names[4096];
  WCHAR_T pattern[MAX_PATH];
  swprintf(pattern, MAX_PATH, L"%ls\\*", dir);
  names[0] = 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    size_t at = strlen(names);
    snprintf(names + at, sizeof names - at, "%s\n", Utf8(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

/* The document of the fake client's rows:N select: its first and last lines,
   and each row's line. */
/* Declared in the set of the thread's code page (WINDOWS-1251 or -1252 here),
   which a call without lc_ctype asks the server for. */
static const char* Head(void) {
  static char head[256];
  snprintf(head, sizeof head,
           "<?xml version=\"1.0\" encoding=\"WINDOWS-%u\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n"
           "\t\t<FIELD NAME=\"AMOUNT\"/>\r\n\t\t<FIELD NAME=\"NAME\"/>\r\n\t</FIELDS>\r\n\t<DATA>\r\n",
           ThreadCodePage());
  return head;
}
static const char kTail[] = "\t</DATA>\r\n</TABLE>\r\n";
static size_t ManyRowsLine(char* row, size_t size, char decimal) {
  snprintf(row, size, "\t\t<ROW  AMOUNT=\"12%c34\" NAME=\"\xCF\xF0\xE8\xE2\xE5\xF2\" />\r\n", decimal);
  return strlen(row);
}

/* A document of many rows, several times what is held in memory before it
   goes to its temporary file: a fetch failing late leaves the existing file
   as it was; the whole document then replaces it; neither leaves a
   temporary file beside it. */
static void CheckSaving(void* o, char decimal, const char* outDir) {
  enum { kRows = 200000 };
  WCHAR_T dir[MAX_PATH], out[MAX_PATH];
  swprintf(dir, MAX_PATH, L"%hs\\saving", outDir);
  CreateDirectoryW(dir, NULL);
  swprintf(out, MAX_PATH, L"%ls\\old.xml", dir);
  static const char kOld[] = "previous content\r\n";
  WriteWhole(out, kOld);
  tVariant result;
  size_t size = 0;

  SetEnvironmentVariableA("FAKE_GDS32_MODE", "rows:200000:fail");
  CHECK(!ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_LONG(g_connection.errors, 1);
  CHECK_LONG(result.vt, VTYPE_EMPTY);
  char* kept = ReadWhole(out, &size);
  CHECK(kept != NULL && strcmp(kept, kOld) == 0);
  free(kept);
  CHECK_TEXT(Entries(dir), "old.xml\n");

  SetEnvironmentVariableA("FAKE_GDS32_MODE", "rows:200000");
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_LONG(g_connection.errors, 0);
  char row[128];
  const size_t rowSize = ManyRowsLine(row, sizeof row, decimal);
  char* document = ReadWhole(out, &size);
  CHECK(document != NULL);
  CHECK_LONG(size, strlen(Head()) + kRows * rowSize + strlen(kTail));
  if (document != NULL && size == strlen(Head()) + kRows * rowSize + strlen(kTail)) {
    int same = memcmp(document, Head(), strlen(Head())) == 0 &&
               memcmp(document + size - strlen(kTail), kTail, strlen(kTail)) == 0;
    for (size_t i = 0; same && i < kRows; ++i)
      same = memcmp(document + strlen(Head()) + i * rowSize, row, rowSize) == 0;
    CHECK(same);
  }
  free(document);
  CHECK_TEXT(Entries(dir), "old.xml\n");
  DeleteFileW(out);
  RemoveDirectoryW(dir);
}

/* What is checked before the commit: a folder, the read-only attribute and
   a file another program holds without delete sharing each fail the call
   with nothing committed and the old file as it was. A file with a second
   hard link is written in place, both names showing the new document; a
   replaced file keeps its attributes. */
static void CheckTargets(void* o, const char* outDir) {
  static const char kOld[] = "the old file\r\n";
  WCHAR_T dir[MAX_PATH], out[MAX_PATH], link[MAX_PATH], kept[MAX_PATH];
  swprintf(dir, MAX_PATH, L"%hs\\targets", outDir);
  CreateDirectoryW(dir, NULL);
  swprintf(out, MAX_PATH, L"%ls\\out.xml", dir);
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "select");
  tVariant result;
  size_t size = 0;
  static const char* const kKinds[] = {"a folder", "the read-only attribute", "held without delete sharing"};
  for (int kind = 0; kind < 3; ++kind) {
    HANDLE held = INVALID_HANDLE_VALUE;
    wcscpy(kept, out);
    if (kind == 0) {
      CHECK(CreateDirectoryW(out, NULL));
      swprintf(kept, MAX_PATH, L"%ls\\inside", out);
    }
    WriteWhole(kept, kOld);
    if (kind == 1) CHECK(SetFileAttributesW(out, FILE_ATTRIBUTE_READONLY));
    if (kind == 2) {
      held = CreateFileW(out, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
      CHECK(held != INVALID_HANDLE_VALUE);
    }
    CHECK(!ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
    ++g_checks;
    if (g_connection.errors != 1 || wcsncmp(g_connection.descr, L"Cannot create file \"", 20) != 0)
      Fail(__LINE__, "%s: the message is %s", kKinds[kind], Utf8(g_connection.descr));
    ++g_checks;
    if (strstr(FakeLog(), "commit") != NULL || strstr(FakeLog(), "rollback") == NULL)
      Fail(__LINE__, "%s: committed, or not rolled back:\n%s", kKinds[kind], FakeLog());
    char* now = ReadWhole(kept, &size);
    ++g_checks;
    if (now == NULL || strcmp(now, kOld) != 0) Fail(__LINE__, "%s: the old file changed", kKinds[kind]);
    free(now);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesW(out, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(kept);
    if (kind == 0) RemoveDirectoryW(out);
    CHECK_TEXT(Entries(dir), "");
  }

  WriteWhole(out, kOld);
  swprintf(link, MAX_PATH, L"%ls\\link.xml", dir);
  CHECK(CreateHardLinkW(link, out, NULL));
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_LONG(g_connection.errors, 0);
  char* viaName = ReadWhole(out, &size);
  char* viaLink = ReadWhole(link, &size);
  ++g_checks;
  if (viaName == NULL || viaLink == NULL || strcmp(viaName, viaLink) != 0 ||
      strncmp(viaName, Head(), strlen(Head())) != 0)
    Fail(__LINE__, "the hard link was broken or the document is not whole:\n%s\n%s",
         viaName ? viaName : "(none)", viaLink ? viaLink : "(none)");
  free(viaName);
  free(viaLink);
  const char* names = Entries(dir);
  ++g_checks;
  if (strcmp(names, "link.xml\nout.xml\n") != 0 && strcmp(names, "out.xml\nlink.xml\n") != 0)
    Fail(__LINE__, "the folder holds\n%s", names);
  DeleteFileW(link);

  /* Another program moves the file away while the call commits (a held
     file may be renamed, not replaced): the document goes under the name,
     the file held for writing in place (the hard link) keeps what it had. */
  WriteWhole(out, kOld);
  CHECK(CreateHardLinkW(link, out, NULL));
  WCHAR_T moved[MAX_PATH];
  swprintf(moved, MAX_PATH, L"%ls\\moved.xml", dir);
  char move[2 * MAX_PATH];
  snprintf(move, sizeof move, "%s|%s", Utf8(out), Utf8(moved));
  SetEnvironmentVariableA("FAKE_COMMIT_MOVE", move);
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  SetEnvironmentVariableA("FAKE_COMMIT_MOVE", NULL);
  CHECK_LONG(g_connection.errors, 0);
  ++g_checks;
  if (strstr(FakeLog(), "BAD") != NULL) Fail(__LINE__, "the fake says:\n%s", FakeLog());
  char* underName = ReadWhole(out, &size);
  ++g_checks;
  if (underName == NULL || strncmp(underName, Head(), strlen(Head())) != 0 ||
      strcmp(underName + strlen(underName) - strlen(kTail), kTail) != 0)
    Fail(__LINE__, "the name does not hold the document:\n%s", underName ? underName : "(none)");
  free(underName);
  char* held = ReadWhole(moved, &size);
  ++g_checks;
  if (held == NULL || strcmp(held, kOld) != 0) Fail(__LINE__, "the held file changed:\n%s", held ? held : "(none)");
  free(held);
  names = Entries(dir);
  ++g_checks;
  if (strstr(names, "link.xml\n") == NULL || strstr(names, "moved.xml\n") == NULL ||
      strstr(names, "out.xml\n") == NULL || strlen(names) != strlen("link.xml\nmoved.xml\nout.xml\n"))
    Fail(__LINE__, "the folder holds\n%s", names);
  DeleteFileW(link);
  DeleteFileW(moved);

  CHECK(SetFileAttributesW(out, FILE_ATTRIBUTE_HIDDEN));
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_LONG(g_connection.errors, 0);
  const DWORD attributes = GetFileAttributesW(out);
  ++g_checks;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
    Fail(__LINE__, "the replaced file lost its attributes (0x%lx)", (unsigned long)attributes);
  char* replaced = ReadWhole(out, &size);
  CHECK(replaced != NULL && strncmp(replaced, Head(), strlen(Head())) == 0);
  free(replaced);
  SetFileAttributesW(out, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(out);
  CHECK_TEXT(Entries(dir), "");
  RemoveDirectoryW(dir);
}

/* Output names in the caller's own characters, whatever the code page
   holds: each written exactly, under its own name. Messages show the name
   in the code page, "?" for what it lacks. */
static void CheckWideNames(void* o, char decimal, const char* outDir) {
  static const WCHAR_T* const kNames[] = {L"Отчет.xml", L"中文字.xml"};
  WCHAR_T dir[MAX_PATH], out[MAX_PATH];
  swprintf(dir, MAX_PATH, L"%hs\\names", outDir);
  CreateDirectoryW(dir, NULL);
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "rows:3");
  char row[128];
  const size_t whole = strlen(Head()) + 3 * ManyRowsLine(row, sizeof row, decimal) + strlen(kTail);
  for (size_t i = 0; i < 2; ++i) {
    swprintf(out, MAX_PATH, L"%ls\\%ls", dir, kNames[i]);
    tVariant result;
    CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
    CHECK_LONG(g_connection.errors, 0);
    size_t size = 0;
    char* document = ReadWhole(out, &size);
    CHECK(document != NULL);
    CHECK_LONG(size, whole);
    free(document);
  }
  /* FindFirstFileW gives no order: both names, one way or the other. */
  const char* names = Entries(dir);
  ++g_checks;
  if (strcmp(names, "Отчет.xml\n中文字.xml\n") != 0 && strcmp(names, "中文字.xml\nОтчет.xml\n") != 0)
    Fail(__LINE__, "the folder holds\n%s", names);
  for (size_t i = 0; i < 2; ++i) {
    swprintf(out, MAX_PATH, L"%ls\\%ls", dir, kNames[i]);
    DeleteFileW(out);
  }
  RemoveDirectoryW(dir);

  tVariant result;
  CHECK(!ExecuteQuery(o, L"C:\\db.fdb", kSelect, L"no-such-folder\\中文字.xml", L"user_name=SYSDBA",
                      &result));
  ++g_checks;
  if (g_connection.errors != 1 || wcsstr(g_connection.descr, L"no-such-folder\\???.xml\". ") == NULL)
    Fail(__LINE__, "the message is %s", Utf8(g_connection.descr));
}

/* client <fake client dir> <expected ANSI code page> <output dir> [decimal separator]
   The separator, when given, is the one the settings file sets; otherwise
   the locale's is expected. */
/* SetParameter(name, value) by its Russian name. */
static bool SetParameter(void* o, const WCHAR_T* name, const tVariant* value) {
  tVariant p[2];
  SetWide(&p[0], name);
  p[1] = *value;
  ResetErrors(&g_connection);
  const long method = FindMethod(o, L"УстановитьПараметр");
  CHECK_LONG(method, 1);
  return CallAsProc(o, method, p, 2);
}

/* A count property (RowCount, RowsAffected) as a 4-byte integer. */
static long CountProperty(void* o, const WCHAR_T* name) {
  tVariant v;
  memset(&v, 0, sizeof v);
  const long n = FindProp(o, name);
  CHECK(n >= 0 && GetPropVal(o, n, &v));
  CHECK_LONG(v.vt, VTYPE_I4);
  return v.u.lVal;
}

/* The report names the client library as loaded and the path its calls take. */
static void CheckReport(void* o) {
  tVariant v;
  memset(&v, 0, sizeof v);
  CHECK(GetPropVal(o, FindProp(o, L"Отчет"), &v));
  CHECK_LONG(v.vt, VTYPE_PWSTR);
  if (v.vt != VTYPE_PWSTR) return;
  const WCHAR_T* text = (const WCHAR_T*)v.u.str.ptr;
  CHECK(wcsncmp(text, L"RediReraDivu ", 13) == 0);
  CHECK(wcsstr(text, L"\nClient library: ") != NULL);
  CHECK(wcsstr(text, L"not loaded") == NULL);
  CHECK(wcsstr(text, L"\nClient path: ") != NULL);
  if (wcsstr(text, L"\nClient path: ") == NULL) printf("    Report: %s\n", Utf8(text));
  TakeString(&g_memory, text);
}

static void ExpectLine(const char* log, const char* line) {
  ++g_checks;
  if (strstr(log, line) == NULL) Fail(__LINE__, "no \"%s\" in\n%s", line, log);
}

/* Values set by name reach the client as the typed input message: an int
   as INT64, a double as itself, a text in the marker's set, a date (the
   MSVC struct tm) as a TIMESTAMP, NULL as the marker's own type; then a
   change with RETURNING gives its one row, on either path. */
static void CheckBoundValues(void* o, char decimal, const WCHAR_T* out, const char* declared) {
  tVariant v;
  memset(&v, 0, sizeof v);
  v.vt = VTYPE_I4;
  v.u.lVal = 7;
  CHECK(SetParameter(o, L"i", &v));
  memset(&v, 0, sizeof v);
  v.vt = VTYPE_R8;
  const double d = 2.5;
  memcpy(v.u.area, &d, sizeof d);
  CHECK(SetParameter(o, L"D", &v));
  SetWide(&v, L"ab'c");
  CHECK(SetParameter(o, L"T", &v));
  memset(&v, 0, sizeof v);
  v.vt = VTYPE_TM;
  const HostTm tm = {9, 5, 14, 1, 2, 124, 5, 60, 0};
  memcpy(v.u.area, &tm, sizeof tm);
  CHECK(SetParameter(o, L"W", &v));
  memset(&v, 0, sizeof v);
  v.vt = VTYPE_NULL;
  CHECK(SetParameter(o, L"N", &v));
  CHECK_LONG(g_connection.errors, 0);

  static const char* const kInputs[] = {
      "in 0 type=580 len=8 scale=0 charset=0 null=0 data=0700000000000000\n",
      "in 1 type=480 len=8 scale=0 charset=0 null=0 data=0000000000000440\n",
      "in 2 type=448 len=4 scale=0 charset=52 null=0 data=040061622763\n",
      "in 3 type=510 len=8 scale=0 charset=0 null=0 data=D2EB00005094391E\n",
      "in 4 type=496 len=4 scale=0 charset=0 null=-1 data=-\n",
  };
  char expected[1024];
  OneRowDocument(expected, sizeof expected, declared, decimal, "\xCF\xF0\xE8\xE2\xE5\xF2");
  for (int returning = 0; returning < 2; ++returning) {
    SetEnvironmentVariableA("FAKE_GDS32_MODE", returning ? "returning" : "bind");
    DeleteFileW(out);
    tVariant result;
    CHECK(ExecuteQuery(o, L"C:\\db.fdb",
                       returning ? L"insert into t values (:I, :D, :T, :W, :N) returning amount, name"
                                 : L"select :I, :D, :T, :W, :N from rdb$database",
                       out, L"user_name=SYSDBA", &result));
    CHECK_LONG(g_connection.errors, 0);
    if (g_connection.errors) printf("    AddError: %s\n", Utf8(g_connection.descr));
    const char* log = FakeLog();
    CHECK(strstr(log, "BAD") == NULL);
    for (size_t i = 0; i < sizeof kInputs / sizeof kInputs[0]; ++i) ExpectLine(log, kInputs[i]);
    if (returning) {
      ExpectLine(log, g_objects ? "IStatement::execute in=bound out=output" : "execute2 dialect=3 in=yes out=yes");
      CHECK(strstr(log, "fetch") == NULL);
      CHECK_LONG(CountProperty(o, L"ОбработаноСтрок"), 1);
    } else {
      ExpectLine(log, g_objects ? "IStatement::openCursor in=bound" : "execute2 dialect=3 in=yes out=none");
    }
    CHECK_LONG(CountProperty(o, L"КоличествоСтрок"), 1);
    size_t size = 0;
    char* document = ReadFile_(out, &size);
    CHECK(document != NULL);
    if (document != NULL) CHECK_TEXT(document, expected);
    free(document);
  }
  /* Cleared, the markers go as NULL again: none left without a value. */
  tVariant none[1];
  ResetErrors(&g_connection);
  CHECK(CallAsProc(o, FindMethod(o, L"ClearParameters"), none, 0));
  DeleteFileW(out);
}

static void RunClient(int argc, char** argv) {
  if (argc < 3) {
    Fail(__LINE__, "client needs: fake client dir, ANSI code page, output dir");
    return;
  }
  const CodePageCase* cp = CurrentCodePage((unsigned)strtoul(argv[1], NULL, 10));
  if (cp == NULL) return;
  const char decimal = argc > 3 ? argv[3][0] : cp->decimal;
  WCHAR_T out[MAX_PATH];
  swprintf(out, MAX_PATH, L"%hs\\result.xml", argv[2]);
  DeleteFileW(out);

  void* o = NewObject();
  CheckMissingClient(o, out);
  /* The client becomes reachable through the DLL search. */
  CHECK(SetDllDirectoryA(argv[0]));
  CheckAttachError(o, cp, out);
  CheckRefusedText(o, cp, out);
  HMODULE fake = GetModuleHandleA("gds32.dll");
  char path[MAX_PATH] = "";
  CHECK(fake != NULL && GetModuleFileNameA(fake, path, MAX_PATH) > 0);
  ++g_checks;
  if (_strnicmp(path, argv[0], strlen(argv[0])) != 0)
    Fail(__LINE__, "gds32.dll came from %s, not from %s", path, argv[0]);
  /* user_name=SYSDBA alone: the attach asks for the code page's set, which
     the document declares. */
  char dpb[512];
  snprintf(dpb, sizeof dpb, "01" kBindingHex "1C06535953444241%s" kUtf8NameHex "\n", cp->lcCtypeHex);
  CheckSelect(o, cp->select, cp->sqlHex, decimal, out, L"user_name=SYSDBA", dpb, cp->declared);
  /* Twice in a row on one object, each call on its own; no parameters: the
     settings file beside the DLL gives them (user name, password, lc_ctype).
     Their lc_ctype=WIN1251 is the statement's encoding, whatever the code page. */
  CheckSelect(o, kCodePages[0].select, kCodePages[0].sqlHex, decimal, out, L" \r\n ",
              "01" kBindingHex "1C06535953444241", "WINDOWS-1251");
  ++g_checks;
  if (strstr(FakeLog(), "300757494E31323531" kUtf8NameHex "\n") == NULL)
    Fail(__LINE__, "the default parameters end in lc_ctype=WIN1251:\n%s", FakeLog());
  CheckUtf8(o, decimal, out);
  CheckBoundValues(o, decimal, out, cp->declared);
  CheckReport(o);
  CheckCannotCreate(o);
  CheckStrictValues(o, out);
  CheckUndefinedBytes(o, out);
  CheckLoneSurrogate(o, out);
  CheckSaving(o, decimal, argv[2]);
  CheckTargets(o, argv[2]);
  CheckWideNames(o, decimal, argv[2]);
  ReleaseObject(o);
  CheckMemory();
}

/* big <fake client dir> <output dir> <rows>: one export of that many rows
   through the fake client: the document whole, and the peak memory of this
   process below 64 MB, however large the document. */
static void RunBig(int argc, char** argv) {
  if (argc < 3) {
    Fail(__LINE__, "big needs: fake client dir, output dir, rows");
    return;
  }
  CHECK(SetDllDirectoryA(argv[0]));
  WCHAR_T out[MAX_PATH];
  swprintf(out, MAX_PATH, L"%hs\\big.xml", argv[1]);
  void* o = NewObject();
  tVariant result;
  /* A call of two seconds shows its progress in the status line, from this
     thread, and clears it once at the end; a quick one leaves it alone. */
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "rows:200:slow");
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK(g_connection.statusSets >= 2 && g_connection.statusSets <= 5);
  CHECK_LONG(g_connection.statusResets, 1);
  CHECK_LONG(g_connection.statusElsewhere, 0);
  CHECK_LONG(g_connection.resetBeforeSet, 0);
  CHECK(wcsncmp(g_connection.statusLine, L"RediReraDivu: ", 14) == 0);
  printf("status line: %d updates, the last \"%s\"\n", g_connection.statusSets,
         Utf8(g_connection.statusLine));
  g_connection.statusSets = g_connection.statusResets = 0;
  SetEnvironmentVariableA("FAKE_GDS32_MODE", "rows:2");
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  CHECK_LONG(g_connection.statusSets + g_connection.statusResets, 0);
  DeleteFileW(out);

  char mode[64];
  snprintf(mode, sizeof mode, "rows:%s", argv[2]);
  SetEnvironmentVariableA("FAKE_GDS32_MODE", mode);
  const DWORD started = GetTickCount();
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  const DWORD took = GetTickCount() - started;
  CHECK_LONG(g_connection.errors, 0);
  CHECK_LONG(g_connection.statusElsewhere, 0);
  CHECK_LONG(g_connection.statusResets, g_connection.statusSets > 0 ? 1 : 0);
  ReleaseObject(o);
  WIN32_FILE_ATTRIBUTE_DATA data;
  CHECK(GetFileAttributesExW(out, GetFileExInfoStandard, &data));
  const unsigned long long size = ((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  PROCESS_MEMORY_COUNTERS memory;
  memset(&memory, 0, sizeof memory);
  CHECK(K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
  char row[128];
  const unsigned long long rows = strtoull(argv[2], NULL, 10);
  CHECK(size == strlen(Head()) + rows * ManyRowsLine(row, sizeof row, '.') + strlen(kTail));
  CHECK(memory.PeakWorkingSetSize < (64u << 20));
  printf("%s rows: document %.1f MB in %.1f s; peak working set %.1f MB, peak private %.1f MB\n",
         argv[2], size / 1048576.0, took / 1000.0, memory.PeakWorkingSetSize / 1048576.0,
         memory.PeakPagefileUsage / 1048576.0);
  DeleteFileW(out);
}

/* wide <fake client dir> <output dir> <rows>: rows of six VARCHAR(32000)
   columns holding short texts, in flat memory: the room a row asks for
   follows what its values hold, not the widths declared. The same rows as
   VARCHAR(8) are timed beside them: the same document. */
static void RunWide(int argc, char** argv) {
  if (argc < 3) {
    Fail(__LINE__, "wide needs: fake client dir, output dir, rows");
    return;
  }
  CHECK(SetDllDirectoryA(argv[0]));
  WCHAR_T out[MAX_PATH];
  swprintf(out, MAX_PATH, L"%hs\\wide.xml", argv[1]);
  const unsigned long long rows = strtoull(argv[2], NULL, 10);
  void* o = NewObject();
  tVariant result;
  char mode[64];
  snprintf(mode, sizeof mode, "narrow:%s", argv[2]);
  SetEnvironmentVariableA("FAKE_GDS32_MODE", mode);
  LARGE_INTEGER frequency, t0, t1, t2;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&t0);
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  QueryPerformanceCounter(&t1);
  const double narrow = (double)(t1.QuadPart - t0.QuadPart) / (double)frequency.QuadPart;
  size_t size = 0;
  char* narrowDocument = ReadWhole(out, &size);
  DeleteFileW(out);
  QueryPerformanceCounter(&t1);
  snprintf(mode, sizeof mode, "wide:%s", argv[2]);
  SetEnvironmentVariableA("FAKE_GDS32_MODE", mode);
  CHECK(ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result));
  QueryPerformanceCounter(&t2);
  const double wide = (double)(t2.QuadPart - t1.QuadPart) / (double)frequency.QuadPart;
  CHECK_LONG(g_connection.errors, 0);
  if (g_connection.errors) printf("    AddError: %s\n", Utf8(g_connection.descr));
  ReleaseObject(o);
  /* Run in the C locale: the document declares its code page's set. */
  static const char kWideHead[] =
      "<?xml version=\"1.0\" encoding=\"WINDOWS-1252\" ?>\r\n<TABLE>\r\n\t<FIELDS>\r\n"
      "\t\t<FIELD NAME=\"AMOUNT\"/>\r\n\t\t<FIELD NAME=\"W1\"/>\r\n\t\t<FIELD NAME=\"W2\"/>\r\n"
      "\t\t<FIELD NAME=\"W3\"/>\r\n\t\t<FIELD NAME=\"W4\"/>\r\n\t\t<FIELD NAME=\"W5\"/>\r\n"
      "\t\t<FIELD NAME=\"W6\"/>\r\n\t</FIELDS>\r\n\t<DATA>\r\n";
  static const char kWideRow[] =
      "\t\t<ROW  AMOUNT=\"12.34\" W1=\"\xCF\xF0\xE8\xE2\xE5\xF2\" W2=\"c\" W3=\"d\" W4=\"e\" W5=\"f\" "
      "W6=\"g\" />\r\n";
  char* document = ReadWhole(out, &size);
  CHECK(document != NULL && narrowDocument != NULL && strcmp(document, narrowDocument) == 0);
  free(narrowDocument);
  CHECK(size == strlen(kWideHead) + rows * strlen(kWideRow) + strlen(kTail));
  if (document != NULL && size == strlen(kWideHead) + rows * strlen(kWideRow) + strlen(kTail)) {
    int same = memcmp(document, kWideHead, strlen(kWideHead)) == 0 &&
               memcmp(document + size - strlen(kTail), kTail, strlen(kTail)) == 0;
    for (size_t i = 0; same && i < rows; ++i)
      same = memcmp(document + strlen(kWideHead) + i * strlen(kWideRow), kWideRow, strlen(kWideRow)) == 0;
    CHECK(same);
  }
  free(document);
  PROCESS_MEMORY_COUNTERS memory;
  memset(&memory, 0, sizeof memory);
  CHECK(K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory));
  /* The spill threshold (4 MB) and 64 MB for the rest. */
  CHECK(memory.PeakPagefileUsage < (68u << 20));
  printf("%s wide rows: document %.1f MB in %.3f s (narrow: %.3f s); peak working set %.1f MB, "
         "peak private %.1f MB\n",
         argv[2], size / 1048576.0, wide, narrow,
         memory.PeakWorkingSetSize / 1048576.0, memory.PeakPagefileUsage / 1048576.0);
  DeleteFileW(out);
}

/* ---- main --------------------------------------------------------------- */

typedef struct Scenario {
  const char* name;
  void (*run)(int argc, char** argv);
  LCID threadLocale; /* set before the add-in is loaded, unless 0 */
} Scenario;

/* named-client <output dir>: a settings file saved as UTF-8 names the client
   by a full path through a folder with a Cyrillic name, which the DLL search
   does not reach. The client is loaded from there: its name reached the
   loader in the ANSI code page, not as UTF-8 bytes. */
static void RunNamedClient(int argc, char** argv) {
  if (argc < 1) {
    Fail(__LINE__, "named-client needs: output dir");
    return;
  }
  WCHAR_T out[MAX_PATH];
  swprintf(out, MAX_PATH, L"%hs\\named.xml", argv[0]);
  CHECK(GetModuleHandleA("gds32.dll") == NULL);
  void* o = NewObject();
  tVariant result;
  ExecuteQuery(o, L"C:\\db.fdb", kSelect, out, L"user_name=SYSDBA", &result);
  HMODULE fake = GetModuleHandleA("gds32.dll");
  ++g_checks;
  if (fake == NULL) {
    Fail(__LINE__, "the named client was not loaded: %s",
         g_connection.errors ? Utf8(g_connection.descr) : "no message");
  } else {
    WCHAR_T path[MAX_PATH] = L"";
    GetModuleFileNameW(fake, path, MAX_PATH);
    CHECK(wcsstr(path, L"\\\x041A\x043B\x0438\x0435\x043D\x0442-") != NULL);
  }
  ReleaseObject(o);
}

/* client-objects: the client scenario through the object interface. */
static void RunClientObjects(int argc, char** argv) {
  g_objects = true;
  RunClient(argc, argv);
}

static void RunInterface(int argc, char** argv) {
  (void)argc;
  (void)argv;
  ScenarioInterface();
}

static const Scenario kScenarios[] = {
    {"interface", RunInterface, 0},
    {"client", RunClient, 0},
    {"client-objects", RunClientObjects, 0},
    {"named-client", RunNamedClient, 0},
    {"big", RunBig, 0},
    {"wide", RunWide, 0},
    /* A Russian thread in a process of another locale: the thread's code
       page and separators rule, not the process's. */
    {"client-russian-thread", RunClient,
     MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT)},
};

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: %s <add-in DLL> <scenario> [arguments]\n", argv[0]);
    return 2;
  }
  const Scenario* scenario = NULL;
  for (size_t i = 0; i < sizeof kScenarios / sizeof kScenarios[0]; ++i)
    if (strcmp(argv[2], kScenarios[i].name) == 0) scenario = &kScenarios[i];
  if (scenario == NULL) {
    fprintf(stderr, "unknown scenario %s\n", argv[2]);
    return 2;
  }
  if (scenario->threadLocale != 0 && !SetThreadLocale(scenario->threadLocale)) {
    printf("FAIL SetThreadLocale(%lu)\n", (unsigned long)scenario->threadLocale);
    return 2;
  }
  g_connection.thread = GetCurrentThreadId();
  HMODULE dll = LoadAddIn(argv[1]);
  scenario->run(argc - 3, argv + 3);
  FreeLibrary(dll);
  printf("%s: %d checks, %d failed\n", scenario->name, g_checks, g_failed);
  return g_failed == 0 ? 0 : 1;
}
