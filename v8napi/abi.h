// Binary facts of the host interface on each target, in one place.
//
// The host's interfaces are C++ abstract classes compiled by the host's own
// compiler. We never rely on our compiler's vtables for them: our tables are
// plain arrays of entry points laid out the way the host's compiler lays out
// its vtables, and host objects are called through their table slots.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
// 32-bit Windows host: every interface method is __stdcall, `this` first.
#define V8_CALL __stdcall
#else
#define V8_CALL
#endif

namespace v8napi::abi {

#if defined(_WIN32)
// MSVC gives a virtual destructor one slot; the host only destroys objects
// through DestroyObject, so ours stays null.
inline constexpr std::size_t kDestructorSlots = 1;
using HostLong = std::int32_t;
#else
// Itanium C++ ABI (GCC, clang): complete and deleting destructor, two slots.
inline constexpr std::size_t kDestructorSlots = 2;
using HostLong = long;
#endif

static_assert(sizeof(HostLong) == sizeof(long), "the host's `long` is the C long of the target");

inline constexpr std::size_t kPointerSize = sizeof(void*);

// Host strings are UTF-16 code units on every target.
using WCHAR_T = char16_t;

}  // namespace v8napi::abi

#if defined(_WIN32)
#define V8_EXPORT extern "C" __declspec(dllexport)
#else
#define V8_EXPORT extern "C" __attribute__((visibility("default")))
#endif
