/* Force-included into the add-in's sources on Linux x86-64 (CMakeLists.txt).
   The add-in loads on glibc 2.17 and later (docs/install.md), so the glibc
   functions it calls whose default version is newer are bound to the
   version every x86-64 glibc has. The dl* functions lived in libdl.so.2
   before glibc 2.34; the add-in links it by name for those systems. pow's
   newer version differs only in how it reports errors, which the add-in never
   reads. Unreferenced names cost nothing. */
#if defined(__linux__) && defined(__x86_64__)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
#endif
