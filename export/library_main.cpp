// The library's main module: registration when the library is loaded.
#include "export/registration.h"

#if defined(RRD_TEST_CLASSES)
void RegisterTestClasses();
#endif

// Where an administrator puts the settings when the platform unpacks the
// library into a directory of its own. A test build may name another one.
#if !defined(RRD_SYSTEM_SETTINGS_DIR)
#if defined(_WIN32)
#define RRD_SYSTEM_SETTINGS_DIR "%ProgramData%\\RediReraDivu"
#else
#define RRD_SYSTEM_SETTINGS_DIR "/etc/rediReraDivu"
#endif
#endif

#if defined(RRD_STATIC_CXX_RUNTIME)
// The C++ run time linked into this library keeps a pool for exceptions
// thrown when memory runs out, allocated when the library is loaded and never
// freed by the run time itself; this frees it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

#if defined(__linux__)
// The run time reads glibc's flag (glibc 2.32 and later) to skip atomic
// operations while a process has one thread. Its own copy, always 0, keeps
// the library loadable on older glibc; atomics every time are always safe.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
#endif
#endif

namespace {

struct LibraryMain {
  LibraryMain() noexcept {
    try {
      rrdexport::RegisterAddIn(RRD_SYSTEM_SETTINGS_DIR);
#if defined(RRD_TEST_CLASSES)
      RegisterTestClasses();
#endif
    } catch (...) {
      // Nothing may escape the loader; an unregistered class is simply not offered.
    }
  }
#if defined(RRD_STATIC_CXX_RUNTIME)
  // At unload: the pool would otherwise be lost with every load the host
  // undoes. Nothing of this library throws after this point.
  ~LibraryMain() { __gnu_cxx::__freeres(); }
#endif
};

const LibraryMain libraryMain;

}  // namespace
