// The library's main module: registration when the library is loaded.
#include "export/rediReraDivu.h"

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
};

const LibraryMain libraryMain;

}  // namespace
