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

std::string LoaderError() {
  // Read before anything else, since a later system call may replace the thread's error code.
  const DWORD code = ::GetLastError();
  char text[512];
  // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are; no arguments are
  // passed to fill them.
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "error " + std::to_string(code);
  return std::string(text, n);
}

std::string ModuleFileOf(const void* address) {
  HMODULE module = nullptr;
  // The module's reference count stays unchanged, so the handle needs no FreeLibrary.
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
    return {};
  char name[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameA(module, name, sizeof name);
  // A result that fills the buffer means the path was cut off; it is reported as unknown rather
  // than returned incomplete.
  return n == 0 || n >= sizeof name ? std::string() : std::string(name, n);
}

}  // namespace dbaccess::detail
