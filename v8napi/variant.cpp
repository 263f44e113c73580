#include "v8napi/variant.h"

#include <cstring>

#include "v8napi/user_object.h"

namespace v8napi {

std::string VariantToStr(const tVariant& value) {
  switch (VariantType(value)) {
    case VTYPE_PSTR: {
      const char* p = static_cast<const char*>(value.str.ptr);
      if (p == nullptr) return {};
      const void* nul = std::memchr(p, 0, value.str.len);
      std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p)
                          : value.str.len;
      return std::string(p, n);
    }
    case VTYPE_PWSTR: {
      const auto* p = static_cast<const char16_t*>(value.str.ptr);
      if (p == nullptr || value.str.len == 0) return {};
      return WideToAnsi(WideView(p, value.str.len));
    }
    default:
      return {};
  }
}

void ClearVariant(TV8UserObject& object, tVariant& value) {
  switch (VariantType(value)) {
    case VTYPE_PSTR:
    case VTYPE_PWSTR:
    case VTYPE_BLOB:
      // The record's first bytes are the pointer the host is to free.
      if (value.str.ptr != nullptr && object.MemManager != nullptr)
        HostFree(object.MemManager, &value.str.ptr);
      break;
    case VTYPE_INTERFACE:
      // A reference-counted interface: Release is its third slot.
      if (value.str.ptr != nullptr) detail::CallSlot<unsigned long>(value.str.ptr, 2 - abi::kDestructorSlots);
      break;
    default:
      break;
  }
  std::memset(static_cast<void*>(&value), 0, sizeof value);
}

void SetBoolResult(TV8UserObject& object, tVariant& result, bool flag) {
  ClearVariant(object, result);
  result.vt = VTYPE_BOOL;
  result.pad = 0;
  result.area[0] = flag ? 1 : 0;
}

WCHAR_T* HostWideStr(IMemoryManager* memManager, WideView text) {
  if (memManager == nullptr) return nullptr;
  const std::size_t bytes = (text.size() + 1) * sizeof(WCHAR_T);
  void* p = nullptr;
  if (!HostAlloc(memManager, &p, static_cast<unsigned long>(bytes)) || p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(WCHAR_T));
  static_cast<WCHAR_T*>(p)[text.size()] = 0;
  return static_cast<WCHAR_T*>(p);
}

}  // namespace v8napi
