#include "v8napi/variant.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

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

namespace {

template <class Char>
bool Blank(Char c) {
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c)) <= 32;
}

// [begin, end) of `text` without the blanks at both ends.
template <class Char>
std::pair<std::size_t, std::size_t> Trimmed(std::basic_string_view<Char> text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return {begin, end};
}

}  // namespace

namespace {

// The trimmed characters into `encoding`: the first one it lacks, or the
// first zero character, is noted with its position (`begin` units trimmed
// off the start).
void Take(StringParam& param, std::size_t begin, const Encoding& encoding) {
  std::size_t missing;
  param.text = WideToText(param.wide, encoding, missing);
  std::size_t bad = param.wide.find(u'\0');
  if (missing < bad) {
    bad = missing;
    const char16_t unit = param.wide[bad];
    param.character = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && bad + 1 < param.wide.size() &&
        param.wide[bad + 1] >= 0xDC00 && param.wide[bad + 1] <= 0xDFFF)
      param.character = 0x10000 + ((unit - 0xD800u) << 10) + (param.wide[bad + 1] - 0xDC00u);
  }
  if (bad != WideString::npos) param.position = begin + bad + 1;
}

}  // namespace

StringParam TextParam(WideView wide, const Encoding& encoding) {
  StringParam param;
  param.wide.assign(wide);
  Take(param, 0, encoding);
  return param;
}

StringParam ReadStringParam(const tVariant& value, const Encoding& encoding) {
  StringParam param;
  switch (VariantType(value)) {
    case VTYPE_PSTR: {
      const char* p = static_cast<const char*>(value.str.ptr);
      if (p == nullptr) break;
      const std::string_view all(p, value.str.len);
      const auto [begin, end] = Trimmed(all);
      param.trimmed = begin;
      const std::string_view bytes = all.substr(begin, end - begin);
      param.wide = AnsiToWide(bytes);
      if (encoding.name != nullptr) {
        // Read in the code page, written in the call's encoding; positions
        // count characters of a single-byte code page.
        Take(param, begin, encoding);
        break;
      }
      param.text.assign(bytes);
      if (const std::size_t zero = param.text.find('\0'); zero != std::string::npos)
        param.position = begin + zero + 1;
      break;
    }
    case VTYPE_PWSTR: {
      const auto* p = static_cast<const char16_t*>(value.str.ptr);
      if (p == nullptr || value.str.len == 0) break;
      const WideView all(p, value.str.len);
      const auto [begin, end] = Trimmed(all);
      param.wide.assign(all.substr(begin, end - begin));
      param.trimmed = begin;
      Take(param, begin, encoding);
      break;
    }
    default:
      break;
  }
  return param;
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
      // A reference-counted interface: QueryInterface, AddRef, Release and no
      // destructor, so Release is table slot 2. CallSlot counts past the
      // destructor slots the host's other interfaces begin with;
      // 2 - kDestructorSlots undoes that and lands on slot 2 on every target.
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

void SetCountResult(TV8UserObject& object, tVariant& result, std::uint64_t count) {
  ClearVariant(object, result);
  if (count <= static_cast<std::uint64_t>(INT32_MAX)) {
    const auto value = static_cast<std::int32_t>(count);
    std::memcpy(result.area, &value, sizeof value);
    result.vt = VTYPE_I4;
  } else {
    const auto value = static_cast<double>(count);
    std::memcpy(result.area, &value, sizeof value);
    result.vt = VTYPE_R8;
  }
  result.pad = 0;
}

void SetWideResult(TV8UserObject& object, tVariant& result, WideView text) {
  ClearVariant(object, result);
  WCHAR_T* copy = HostWideStr(object.MemManager, text);
  if (copy == nullptr) throw std::bad_alloc();
  result.str.ptr = copy;
  result.str.len = static_cast<std::uint32_t>(text.size());
  result.vt = VTYPE_PWSTR;
  result.pad = 0;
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
