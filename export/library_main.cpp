// The library's main module: registration when the library is loaded.
#include "export/rediReraDivu.h"

#if defined(RRD_TEST_CLASSES)
void RegisterTestClasses();
#endif

namespace {

struct LibraryMain {
  LibraryMain() noexcept {
    try {
      rrdexport::RegisterAddIn();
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
