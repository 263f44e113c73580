/* A library that breaks each rule the Linux add-in's check enforces: it calls
   glibc functions of versions newer than the bound, needs a library beyond
   glibc and libgcc_s, and is linked with DT_RELR relocations and an ISA level
   above the baseline (tests/CMakeLists.txt). Built only to be refused. */
#include <dlfcn.h>
#include <math.h>
#include <stddef.h>

extern char __libc_single_threaded;

static const char* const kNames[] = {"GetClassNames", "GetClassObject", "DestroyObject"};

const char* GetClassNames(void) { return kNames[__libc_single_threaded ? 0 : 1]; }

long GetClassObject(const char* name, void** object) {
  *object = dlopen(name, RTLD_NOW);
  return *object != NULL;
}

long DestroyObject(double* x) { return (long)pow(*x, x[1]); }
