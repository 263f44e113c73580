/* Force-included into the add-in's sources on Linux x86-64 (CMakeLists.txt).
   The add-in loads on glibc 2.17 and later (docs/install.md), so the glibc
   functions it calls whose default version is newer are bound to the
   version every x86-64 glibc has. The dl* functions lived in libdl.so.2,
   the pthread_* ones in libpthread.so.0 before glibc 2.34; the add-in links
   both by name for those systems. pow's
   newer version differs only in how it reports errors, which the add-in never
   reads. Unreferenced names cost nothing.
   stat, fstat and lstat are functions of their own only since glibc 2.33;
   before, the header turned them into calls of __xstat, __fxstat, __lxstat with the stat
   layout's version (1 on x86-64), which every glibc still exports. */
#if defined(__linux__) && defined(__x86_64__)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
__asm__(".symver dlerror,dlerror@GLIBC_2.2.5");
__asm__(".symver dladdr,dladdr@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask,pthread_sigmask@GLIBC_2.2.5");
__asm__(".symver pthread_condattr_setclock,pthread_condattr_setclock@GLIBC_2.3.3");

#include <sys/stat.h>
#ifdef __cplusplus
extern "C" {
#endif
int __xstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
int __lxstat(int, const char*, struct stat*);
#ifdef __cplusplus
}
#endif
#define stat(path, buf) __xstat(1, path, buf)
#define fstat(fd, buf) __fxstat(1, fd, buf)
#define lstat(path, buf) __lxstat(1, path, buf)
#endif
