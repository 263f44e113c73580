# 32-bit Windows DLL with MinGW-w64. The -posix compilers are named on purpose:
# the unsuffixed ones may run the win32 thread model, which has no std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RRD_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
