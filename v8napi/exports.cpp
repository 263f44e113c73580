// The three functions the host finds by name.
#include <new>

#include "v8napi/registry.h"
#include "v8napi/user_object.h"

using v8napi::WCHAR_T;

// Returns a pointer into the registry's own string, not a copy. Adding a class replaces that
// string, so classes must be registered before the host asks.
V8_EXPORT const WCHAR_T* GetClassNames() {
  return v8napi::ClassRegList().ClassNames().c_str();
}

// Returns 1 and writes *out only on success. An unknown name, a failed creation or an exception
// gives 0, and the catch keeps C++ exceptions from crossing into the host.
V8_EXPORT v8napi::HostLong GetClassObject(const WCHAR_T* name, void** out) {
  try {
    if (out == nullptr) return 0;
    const v8napi::WideView wanted = v8napi::WideFromHost(name);
    for (const auto& reg : v8napi::ClassRegList().Items) {
      // Class names match exactly: code unit for code unit.
      if (wanted != reg->ClassName) continue;
      std::unique_ptr<v8napi::TV8UserObject> object = reg->ComponentClass();
      auto* block = new (std::nothrow) v8napi::InterfaceBlock;
      if (object == nullptr || block == nullptr) {
        delete block;
        return 0;
      }
      // Set before the block is initialised. release() then hands ownership to the block, from
      // which DestroyObject deletes the object.
      object->ClassReg = reg.get();
      v8napi::InitInterfaceBlock(*block, object.release());
      *out = block;
      return 1;
    }
  } catch (...) {
  }
  return 0;
}

V8_EXPORT v8napi::HostLong DestroyObject(void** p) {
  if (p == nullptr || *p == nullptr) return 0;
  auto* block = static_cast<v8napi::InterfaceBlock*>(*p);
  // The object goes first, because its pointer is stored in the block.
  delete block->object[0];
  delete block;
  return 0;
}
