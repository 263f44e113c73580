// POSIX: the dynamic loader.
#include "dbaccess/dynlib.h"

#include <dlfcn.h>

namespace dbaccess::detail {

// RTLD_NOW makes unresolved symbols fail here rather than at a first call; RTLD_LOCAL keeps the
// library's symbols from resolving references in libraries loaded later.
void* OpenLibrary(const char* name) noexcept { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(void* library, const char* name) noexcept { return ::dlsym(library, name); }

void CloseLibrary(void* library) noexcept { ::dlclose(library); }

std::string LoaderError() {
  // Reading dlerror also clears it, so a second call gets null.
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "no reason given";
}

std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace dbaccess::detail
