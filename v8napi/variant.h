// Reading and writing the host's value records; host memory.
#pragma once

#include <string>

#include "v8napi/host_types.h"
#include "v8napi/text.h"

namespace v8napi {

class TV8UserObject;

// A string parameter as 8-bit text; any other type gives empty text.
std::string VariantToStr(const tVariant& value);
// Releases what `value` owns through the object's memory manager, zeroes it.
void ClearVariant(TV8UserObject& object, tVariant& value);
void SetBoolResult(TV8UserObject& object, tVariant& result, bool flag);
// A NUL-terminated copy in host memory, or null (no manager, refused allocation).
WCHAR_T* HostWideStr(IMemoryManager* memManager, WideView text);

}  // namespace v8napi
