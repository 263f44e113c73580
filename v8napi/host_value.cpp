/*
 * Turns the host's tagged record into a HostValue that owns its data. CopyHostValue switches on
 * the type code: scalars are read from the value area through Area, integers widened by Integer,
 * strings and blobs copied by pointer and length. An unlisted type raises no error but comes back
 * as kRefused, so callers must check `kind` before using a field.
 */
#include "v8napi/host_value.h"

#include <cstring>

namespace v8napi {

namespace {

// The value area read as T: the host writes it as the member of its union.
template <class T>
T Area(const tVariant& value) {
  T out;
  // Copying bytes avoids reading a union member that may not be the active one. T must be
  // trivially copyable and fit the area.
  std::memcpy(&out, value.area, sizeof out);
  return out;
}

// T, signed or not, always fits the 64-bit signed integer.
template <class T>
void Integer(HostValue& v, const tVariant& value) {
  v.kind = HostValue::Kind::kInteger;
  // T sets both width and sign: the byte 0xFF gives -1 as int8_t and 255 as uint8_t.
  v.integer = Area<T>(value);
}

}  // namespace

HostValue CopyHostValue(const tVariant& value) {
  HostValue v;
  v.type = VariantType(value);
  switch (v.type) {
    case VTYPE_EMPTY:
    case VTYPE_NULL:
      break;
    case VTYPE_I1: Integer<std::int8_t>(v, value); break;
    case VTYPE_I2: Integer<std::int16_t>(v, value); break;
    case VTYPE_I4:
    case VTYPE_INT: Integer<std::int32_t>(v, value); break;
    case VTYPE_I8: Integer<std::int64_t>(v, value); break;
    case VTYPE_UI1: Integer<std::uint8_t>(v, value); break;
    case VTYPE_UI2: Integer<std::uint16_t>(v, value); break;
    case VTYPE_UI4:
    case VTYPE_UINT: Integer<std::uint32_t>(v, value); break;
    case VTYPE_UI8: {
      const auto u = Area<std::uint64_t>(value);
      // 2^63 - 1 is still kInteger; 2^63 becomes kUnsigned.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        v.kind = HostValue::Kind::kInteger;
        v.integer = static_cast<std::int64_t>(u);
      } else {
        v.kind = HostValue::Kind::kUnsigned;
        v.unsignedValue = u;
      }
      break;
    }
    case VTYPE_R4:
      v.kind = HostValue::Kind::kDouble;
      v.real = Area<float>(value);
      break;
    case VTYPE_R8:
      v.kind = HostValue::Kind::kDouble;
      v.real = Area<double>(value);
      break;
    case VTYPE_DATE:
      v.kind = HostValue::Kind::kDate;
      v.real = Area<double>(value);
      break;
    case VTYPE_TM:
      v.kind = HostValue::Kind::kTm;
      v.tm = Area<HostTm>(value);
      break;
    case VTYPE_BOOL:
      v.kind = HostValue::Kind::kBoolean;
      // Tested as a byte, so any nonzero value counts as true.
      v.flag = value.area[0] != 0;
      break;
    case VTYPE_PSTR:
      v.kind = HostValue::Kind::kText;
      if (value.str.ptr != nullptr)
        v.text = AnsiToWide(std::string_view(static_cast<const char*>(value.str.ptr), value.str.len));
      break;
    case VTYPE_PWSTR:
      v.kind = HostValue::Kind::kText;
      // A null pointer gives empty text, not kNull. The length counts UTF-16 units, and embedded
      // zeros are kept.
      if (value.str.ptr != nullptr)
        v.text.assign(static_cast<const char16_t*>(value.str.ptr), value.str.len);
      break;
    case VTYPE_BLOB:
      v.kind = HostValue::Kind::kBytes;
      if (value.str.ptr != nullptr)
        v.bytes.assign(static_cast<const char*>(value.str.ptr), value.str.len);
      break;
    default:
      v.kind = HostValue::Kind::kRefused;
      break;
  }
  return v;
}

}  // namespace v8napi
