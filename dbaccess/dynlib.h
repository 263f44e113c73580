// Run-time loading of a shared library, the same on every platform:
// dlopen/dlsym on POSIX, LoadLibraryA/GetProcAddress on Windows.
#pragma once

#include <string>

namespace dbaccess::detail {

// Loads the library by name (through the system's library search) or path;
// null when it cannot be loaded.
void* OpenLibrary(const char* name) noexcept;
// The address of an exported entry point; null when there is none.
void* LibrarySymbol(void* library, const char* name) noexcept;
void CloseLibrary(void* library) noexcept;
// Why the last OpenLibrary or LibrarySymbol of this thread failed, as the
// system says it (dlerror, or the text of GetLastError).
std::string LoaderError();
// The file of the loaded module that holds `address`; empty when unknown.
std::string ModuleFileOf(const void* address);

}  // namespace dbaccess::detail
