// Windows: a bare name goes through the system's DLL search (the program's
// folder, the system folders, PATH).
#include "dbaccess/dynlib.h"

#include <windows.h>

namespace dbaccess::detail {

void* OpenLibrary(const char* name) noexcept {
  return reinterpret_cast<void*>(::LoadLibraryA(name));
}

void* LibrarySymbol(void* library, const char* name) noexcept {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) noexcept { ::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace dbaccess::detail
