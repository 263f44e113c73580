// Reading and writing the host's value records; host memory.
#pragma once

#include <cstdint>
#include <string>

#include "v8napi/host_types.h"
#include "v8napi/text.h"

namespace v8napi {

class TV8UserObject;

// A string parameter as 8-bit text; any other type gives empty text.
std::string VariantToStr(const tVariant& value);

// A string parameter trimmed of the characters up to U+0020 at both ends,
// and what of it did not survive the way into 8-bit text.
struct StringParam {
  std::string text;  // in the encoding it was read in
  WideString wide;   // the caller's own characters (8-bit strings read in the code page)
  // The first character in the trimmed part that the text does not hold as
  // the caller wrote it: a zero character, or one the encoding lacks.
  // Its position is 1-based in the caller's string as given (UTF-16 units
  // for a wide string, bytes for an 8-bit one); 0 when there is none.
  std::size_t position = 0;
  char32_t character = 0;
  std::size_t trimmed = 0;  // units trimmed off the start
};
// Any other type than a string gives empty text. An 8-bit host string is
// in the code page; `encoding` is what the text is to be in.
StringParam ReadStringParam(const tVariant& value, const Encoding& encoding = kCodePageEncoding);
// The whole of `wide`, untrimmed, into `encoding`, noted as ReadStringParam does.
StringParam TextParam(WideView wide, const Encoding& encoding);
// Releases what `value` owns through the object's memory manager, zeroes it.
void ClearVariant(TV8UserObject& object, tVariant& value);
void SetBoolResult(TV8UserObject& object, tVariant& result, bool flag);
// A count: a 4-byte integer where it fits, otherwise a double.
void SetCountResult(TV8UserObject& object, tVariant& result, std::uint64_t count);
// A wide string in host memory; std::bad_alloc when the host refuses it.
void SetWideResult(TV8UserObject& object, tVariant& result, WideView text);
// A NUL-terminated copy in host memory, or null (no manager, refused allocation).
WCHAR_T* HostWideStr(IMemoryManager* memManager, WideView text);

}  // namespace v8napi
