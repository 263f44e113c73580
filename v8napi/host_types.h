// The host's value record and the host objects we call back.
#pragma once

#include <cstdint>
#include <cstring>

#include "v8napi/abi.h"

namespace v8napi {

using abi::HostLong;
using abi::WCHAR_T;

#if defined(_WIN32)
inline constexpr std::size_t kValueAreaSize = 40;
#else
// On Linux the value area is as large as the C library's struct tm.
inline constexpr std::size_t kValueAreaSize = 56;
#endif

enum VarType : std::uint16_t {
  VTYPE_EMPTY = 0,
  VTYPE_NULL = 1,
  VTYPE_I2 = 2,
  VTYPE_I4 = 3,
  VTYPE_R4 = 4,
  VTYPE_R8 = 5,
  VTYPE_DATE = 6,  // days from 30.12.1899, the time as the fraction
  VTYPE_TM = 7,    // the C library's struct tm
  VTYPE_PSTR = 8,
  VTYPE_INTERFACE = 9,
  VTYPE_BOOL = 11,
  VTYPE_I1 = 13,
  VTYPE_UI1 = 14,
  VTYPE_UI2 = 15,
  VTYPE_UI4 = 16,
  VTYPE_I8 = 17,
  VTYPE_UI8 = 18,
  VTYPE_INT = 19,
  VTYPE_UINT = 20,
  VTYPE_PWSTR = 22,
  VTYPE_BLOB = 23,
};

// The fields of struct tm every C library begins it with, in its order: all
// of the MSVC one (9 ints), the start of glibc's (which adds a zone after).
struct HostTm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
static_assert(sizeof(HostTm) == 36 && sizeof(HostTm) <= kValueAreaSize);

struct tVariant {
  union {
    unsigned char area[kValueAreaSize];
    struct {
      void* ptr;
      std::uint32_t len;
    } str;
    bool bVal;
    std::int32_t lVal;
  };
  std::uint32_t cbElements;
  std::uint16_t vt;
  std::uint16_t pad;
};

#if defined(_WIN32)
static_assert(sizeof(tVariant) == 48);
static_assert(offsetof(tVariant, cbElements) == 40);
static_assert(offsetof(tVariant, vt) == 44);
#else
static_assert(sizeof(tVariant) == 64);
static_assert(offsetof(tVariant, cbElements) == 56);
static_assert(offsetof(tVariant, vt) == 60);
#endif
static_assert(offsetof(tVariant, str.len) == abi::kPointerSize);

inline unsigned VariantType(const tVariant& v) { return v.vt & 0xFFFu; }

// Host objects are opaque to us; we only call their table slots.
struct IMemoryManager;
struct IAddInDefBase;

namespace detail {
template <class R, class... A>
R CallSlot(void* object, std::size_t method, A... args) {
  using Fn = R(V8_CALL*)(void*, A...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(table[abi::kDestructorSlots + method])(object, args...);
}
}  // namespace detail

// IMemoryManager: AllocMemory(void**, unsigned long) -> bool, FreeMemory(void**).
inline bool HostAlloc(IMemoryManager* m, void** p, unsigned long size) {
  return detail::CallSlot<bool, void**, unsigned long>(m, 0, p, size);
}
inline void HostFree(IMemoryManager* m, void** p) { detail::CallSlot<void, void**>(m, 1, p); }

// IAddInDefBase: AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) -> bool.
inline bool HostAddError(IAddInDefBase* c, unsigned short code, const WCHAR_T* source,
                         const WCHAR_T* descr, HostLong scode) {
  return detail::CallSlot<bool, unsigned short, const WCHAR_T*, const WCHAR_T*, HostLong>(
      c, 0, code, source, descr, scode);
}

// IAddInDefBase: SetStatusLine(WCHAR_T*) -> bool, ResetStatusLine(), after
// Read, Write, RegisterProfileAs and the four event buffer entries.
inline bool HostSetStatusLine(IAddInDefBase* c, WCHAR_T* line) {
  return detail::CallSlot<bool, WCHAR_T*>(c, 8, line);
}
inline void HostResetStatusLine(IAddInDefBase* c) { detail::CallSlot<void>(c, 9); }

}  // namespace v8napi
