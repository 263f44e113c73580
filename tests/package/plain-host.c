/* A Linux host for the add-in in plain C, needing from the system nothing
   newer than the add-in does, so that it runs on an older glibc than the one
   it was built on. It declares the host's side itself, from the binary
   layout: every interface is a pointer to a table whose first two slots are
   the (Itanium ABI) destructor slots; text is UTF-16.

   Usage: plain-host LIBRARY probe
            calls every entry of the add-in's three tables once, and checks
            what each returns; prints one line per call.
          plain-host LIBRARY export DATABASE SQL_FILE OUTPUT
            runs ExecuteQuery(DATABASE, the UTF-8 text of SQL_FILE, OUTPUT, "").
   Exit status 0 when every check held, 1 when one failed, 2 when the library
   could not be used at all. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

static int g_failed;

/* The start-up code of a newer glibc calls __libc_start_main of its own
   version; the build wraps that call (tests/CMakeLists.txt) to the version
   every x86-64 glibc has. Its start-up code passes no init and fini
   functions, and this program has no constructors of its own. */
__asm__(".symver rrd_libc_start_main,__libc_start_main@GLIBC_2.2.5");
int rrd_libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                        void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                        void* stack_end);
int __wrap___libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                             void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                             void* stack_end);
int __wrap___libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                             void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                             void* stack_end) {
  return rrd_libc_start_main(main, argc, argv, init, fini, rtld_fini, stack_end);
}

/* ---- text -------------------------------------------------------------- */

static size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

/* UTF-16 as UTF-8 (no surrogates are expected in what the add-in names). */
static const char* Utf8(const char16_t* s) {
  static char buffers[2][512];
  static int next;
  char* b = buffers[next++ & 1];
  size_t k = 0;
  if (s == NULL) return "(null)";
  for (; *s != 0 && k + 4 < sizeof buffers[0]; ++s) {
    unsigned c = *s;
    if (c < 0x80) {
      b[k++] = (char)c;
    } else if (c < 0x800) {
      b[k++] = (char)(0xC0 | c >> 6);
      b[k++] = (char)(0x80 | (c & 0x3F));
    } else {
      b[k++] = (char)(0xE0 | c >> 12);
      b[k++] = (char)(0x80 | (c >> 6 & 0x3F));
      b[k++] = (char)(0x80 | (c & 0x3F));
    }
  }
  b[k] = 0;
  return b;
}

/* UTF-8 as UTF-16, surrogate pairs for the supplementary planes. */
static char16_t* Utf16(const char* s, size_t n) {
  char16_t* w = malloc((n + 1) * sizeof *w);
  size_t k = 0;
  if (w == NULL) exit(2);
  for (size_t i = 0; i < n;) {
    unsigned char c = (unsigned char)s[i];
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t u = more == 0 ? c : (uint32_t)(c & (0x3F >> more));
    for (++i; more-- > 0 && i < n; ++i) u = u << 6 | ((unsigned char)s[i] & 0x3F);
    if (u >= 0x10000) {
      w[k++] = (char16_t)(0xD800 + ((u - 0x10000) >> 10));
      w[k++] = (char16_t)(0xDC00 + ((u - 0x10000) & 0x3FF));
    } else {
      w[k++] = (char16_t)u;
    }
  }
  w[k] = 0;
  return w;
}

/* ---- the host's value record and interfaces ---------------------------- */

enum { VTYPE_EMPTY = 0, VTYPE_BOOL = 11, VTYPE_PWSTR = 22 };

typedef struct tVariant {
  union {
    bool bVal;
    struct {
      char16_t* ptr;
      uint32_t len;
    } wstr;
    unsigned char area[56];
  } u;
  uint32_t cbElements;
  uint16_t vt;
  uint16_t reserved;
} tVariant;
_Static_assert(sizeof(tVariant) == 64, "tVariant is 64 bytes on Linux x86-64");
_Static_assert(offsetof(tVariant, vt) == 60, "vt at 60");

static void SetWide(tVariant* v, const char16_t* text) {
  memset(v, 0, sizeof *v);
  v->vt = VTYPE_PWSTR;
  v->u.wstr.ptr = (char16_t*)text;
  v->u.wstr.len = (uint32_t)Length16(text);
}

/* The memory manager: blocks from malloc, counted. */
typedef struct Host {
  const void* const* table;
  long live;
  int errors;
  unsigned short code;
  char descr[512];
} Host;

static bool AllocMemory(Host* self, void** p, unsigned long size) {
  *p = malloc(size == 0 ? 1 : size);
  if (*p != NULL) ++self->live;
  return *p != NULL;
}

static void FreeMemory(Host* self, void** p) {
  if (*p != NULL) --self->live;
  free(*p);
  *p = NULL;
}

static bool AddError(Host* self, unsigned short code, const char16_t* source,
                     const char16_t* descr, long scode) {
  (void)source;
  (void)scode;
  ++self->errors;
  self->code = code;
  snprintf(self->descr, sizeof self->descr, "%s", Utf8(descr));
  return true;
}

static bool False(void) { return false; }
static long Zero(void) { return 0; }
static void Nothing(void) {}

static const void* const kMemoryTable[] = {NULL, NULL, (const void*)AllocMemory,
                                           (const void*)FreeMemory};
static const void* const kConnectionTable[] = {
    NULL,           NULL,           (const void*)AddError, (const void*)False, (const void*)False,
    (const void*)False, (const void*)False, (const void*)Zero,  (const void*)False,
    (const void*)Nothing, (const void*)False, (const void*)Nothing};

static Host g_memory = {.table = kMemoryTable};
static Host g_connection = {.table = kConnectionTable};

/* ---- the add-in as the host sees it ------------------------------------ */

enum { kInitDone, kLanguageExtender, kLocale };
enum { kDestructorSlots = 2 };
static const int kSlots[3] = {4, 16, 1};

/* Entry SLOT (after the destructors) of interface K, and its object. */
#define ENTRY(type, o, k, slot) \
  ((type)(*(void* const* const*)((char*)(o) + (k) * sizeof(void*)))[kDestructorSlots + (slot)])
#define SELF(o, k) ((void*)((char*)(o) + (k) * sizeof(void*)))
#define CALL(type, o, k, slot, ...) ENTRY(type, o, k, slot)(SELF(o, k), __VA_ARGS__)
#define CALL0(type, o, k, slot) ENTRY(type, o, k, slot)(SELF(o, k))

typedef bool (*PtrFn)(void*, void*);
typedef long (*LongFn)(void*);
typedef void (*VoidFn)(void*);
typedef bool (*NamesFn)(void*, char16_t**);
typedef long (*FindFn)(void*, const char16_t*);
typedef const char16_t* (*NameFn)(void*, long, long);
typedef bool (*ValueFn)(void*, long, tVariant*);
typedef bool (*NumFn)(void*, long);
typedef long (*CountFn)(void*, long);
typedef bool (*DefFn)(void*, long, long, tVariant*);
typedef bool (*ProcFn)(void*, long, tVariant*, long);
typedef bool (*FuncFn)(void*, long, tVariant*, tVariant*, long);
typedef void (*LocaleFn)(void*, const char16_t*);

static const char16_t* (*pGetClassNames)(void);
static long (*pGetClassObject)(const char16_t*, void**);
static long (*pDestroyObject)(void**);

static void Load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("FAIL cannot load %s: %s\n", path, dlerror());
    exit(2);
  }
  pGetClassNames = (const char16_t* (*)(void))dlsym(library, "GetClassNames");
  pGetClassObject = (long (*)(const char16_t*, void**))dlsym(library, "GetClassObject");
  pDestroyObject = (long (*)(void**))dlsym(library, "DestroyObject");
  if (!pGetClassNames || !pGetClassObject || !pDestroyObject) {
    printf("FAIL %s does not export GetClassNames, GetClassObject and DestroyObject\n", path);
    exit(2);
  }
}

static void Expect(const char* call, long got, long expected) {
  printf("%s %s = %ld\n", got == expected ? "ok  " : "FAIL", call, got);
  if (got != expected) ++g_failed;
}

static void ExpectText(const char* call, const char16_t* got, const char* expected) {
  bool same = got != NULL && strcmp(Utf8(got), expected) == 0;
  printf("%s %s = \"%s\"\n", same ? "ok  " : "FAIL", call, Utf8(got));
  if (!same) ++g_failed;
}

static void* NewObject(void) {
  void* o = NULL;
  if (pGetClassObject(u"TRediReraDivu", &o) != 1 || o == NULL) {
    printf("FAIL GetClassObject(\"TRediReraDivu\") made no object\n");
    exit(2);
  }
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < kSlots[k]; ++s)
      if (ENTRY(const void*, o, k, s) == NULL) {
        printf("FAIL table %d entry %d is null\n", k, s);
        exit(2);
      }
  return o;
}

/* A string the add-in gave the host, returned to the memory manager. */
static void Take(const char16_t* s) {
  void* p = (void*)s;
  if (p != NULL) FreeMemory(&g_memory, &p);
}

static void Probe(void) {
  ExpectText("GetClassNames()", pGetClassNames(), "TRediReraDivu");
  void* o = NewObject();

  Expect("Init(connection)", CALL(PtrFn, o, kInitDone, 0, &g_connection), 1);
  Expect("setMemManager(memory)", CALL(PtrFn, o, kInitDone, 1, &g_memory), 1);
  Expect("GetInfo()", CALL0(LongFn, o, kInitDone, 2), 2000);

  char16_t* name = NULL;
  Expect("RegisterExtensionAs(&name)", CALL(NamesFn, o, kLanguageExtender, 0, &name), 1);
  ExpectText("  name", name, "RediReraDivu");
  Take(name);
  Expect("GetNProps()", CALL0(LongFn, o, kLanguageExtender, 1), 4);
  Expect("FindProp(\"ExecuteQuery\")", CALL(FindFn, o, kLanguageExtender, 2, u"ExecuteQuery"), -1);
  Expect("FindProp(\"КоличествоСтрок\")", CALL(FindFn, o, kLanguageExtender, 2, u"КоличествоСтрок"), 0);
  const char16_t* prop = CALL(NameFn, o, kLanguageExtender, 3, 0, 0);
  ExpectText("GetPropName(0, 0)", prop, "RowCount");
  Take(prop);
  tVariant v;
  memset(&v, 0, sizeof v);
  /* RowCount before any call: the integer 0, nothing in host memory. */
  Expect("GetPropVal(0)", CALL(ValueFn, o, kLanguageExtender, 4, 0, &v), 1);
  Expect("  type", v.vt, 3);
  Expect("SetPropVal(0)", CALL(ValueFn, o, kLanguageExtender, 5, 0, &v), 0);
  Expect("IsPropReadable(0)", CALL(NumFn, o, kLanguageExtender, 6, 0), 1);
  Expect("IsPropWritable(0)", CALL(NumFn, o, kLanguageExtender, 7, 0), 0);
  Expect("GetNMethods()", CALL0(LongFn, o, kLanguageExtender, 8), 3);
  Expect("FindMethod(\"ВыполнитьЗапрос\")",
         CALL(FindFn, o, kLanguageExtender, 9, u"ВыполнитьЗапрос"), 0);
  Expect("FindMethod(\"executequery\")", CALL(FindFn, o, kLanguageExtender, 9, u"executequery"),
         -1);
  const char16_t* method = CALL(NameFn, o, kLanguageExtender, 10, 0, 0);
  ExpectText("GetMethodName(0, 0)", method, "ExecuteQuery");
  Take(method);
  method = CALL(NameFn, o, kLanguageExtender, 10, 0, 1);
  ExpectText("GetMethodName(0, 1)", method, "ВыполнитьЗапрос");
  Take(method);
  Expect("GetNParams(0)", CALL(CountFn, o, kLanguageExtender, 11, 0), 4);
  Expect("GetParamDefValue(0, 3)", CALL(DefFn, o, kLanguageExtender, 12, 0, 3, &v), 0);
  Expect("HasRetVal(0)", CALL(NumFn, o, kLanguageExtender, 13, 0), 1);

  /* A database that is not there: false and one error, as procedure and function. */
  tVariant params[4], result;
  static const char16_t* const texts[4] = {u"/nonexistent/x.fdb", u"select 1 from rdb$database",
                                           u"/nonexistent/x.xml", u""};
  for (int i = 0; i < 4; ++i) SetWide(&params[i], texts[i]);
  g_connection.errors = 0;
  Expect("CallAsProc(0, missing database)", CALL(ProcFn, o, kLanguageExtender, 14, 0, params, 4),
         0);
  Expect("  errors", g_connection.errors, 1);
  memset(&result, 0, sizeof result);
  g_connection.errors = 0;
  Expect("CallAsFunc(0, missing database)",
         CALL(FuncFn, o, kLanguageExtender, 15, 0, &result, params, 4), 0);
  Expect("  errors", g_connection.errors, 1);
  Expect("  error code", g_connection.code, 1006);
  printf("     message: %s\n", g_connection.descr);

  CALL(LocaleFn, o, kLocale, 0, u"ru_RU");
  Expect("SetLocale(\"ru_RU\"); GetInfo()", CALL0(LongFn, o, kInitDone, 2), 2000);
  CALL0(VoidFn, o, kInitDone, 3);
  Expect("DestroyObject(&object)", pDestroyObject(&o), 0);
  Expect("host memory still given out", g_memory.live, 0);
}

static void Export(const char* database, const char* sqlFile, const char* output) {
  FILE* f = fopen(sqlFile, "rb");
  if (f == NULL) {
    printf("FAIL cannot read %s\n", sqlFile);
    exit(2);
  }
  char sql[65536];
  size_t n = fread(sql, 1, sizeof sql, f);
  fclose(f);
  while (n > 0 && (sql[n - 1] == '\n' || sql[n - 1] == '\r')) --n;
  char16_t* wide[4] = {Utf16(database, strlen(database)), Utf16(sql, n),
                       Utf16(output, strlen(output)), Utf16("", 0)};
  void* o = NewObject();
  CALL(PtrFn, o, kInitDone, 0, &g_connection);
  CALL(PtrFn, o, kInitDone, 1, &g_memory);
  tVariant params[4], result;
  for (int i = 0; i < 4; ++i) SetWide(&params[i], wide[i]);
  memset(&result, 0, sizeof result);
  bool called = CALL(FuncFn, o, kLanguageExtender, 15, 0, &result, params, 4);
  Expect("ExecuteQuery called", called, 1);
  Expect("ExecuteQuery returned True", result.vt == VTYPE_BOOL && result.u.bVal, 1);
  if (g_connection.errors != 0) printf("FAIL the add-in reported: %s\n", g_connection.descr);
  CALL0(VoidFn, o, kInitDone, 3);
  pDestroyObject(&o);
  for (int i = 0; i < 4; ++i) free(wide[i]);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[2], "probe") == 0) {
    Load(argv[1]);
    Probe();
  } else if (argc == 6 && strcmp(argv[2], "export") == 0) {
    Load(argv[1]);
    Export(argv[3], argv[4], argv[5]);
  } else {
    fprintf(stderr, "usage: plain-host LIBRARY probe | LIBRARY export DATABASE SQL_FILE OUTPUT\n");
    return 2;
  }
  return g_failed == 0 ? 0 : 1;
}
