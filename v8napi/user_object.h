// The base class of every component object.
#pragma once

#include "v8napi/host_types.h"
#include "v8napi/text.h"

namespace v8napi {

class TClassReg;

class TV8UserObject {
 public:
  TV8UserObject() = default;
  virtual ~TV8UserObject() = default;
  TV8UserObject(const TV8UserObject&) = delete;
  TV8UserObject& operator=(const TV8UserObject&) = delete;

  virtual bool DoInit() { return true; }
  virtual long DoGetInfo() { return 2000; }
  virtual void DoSetLocale() {}
  virtual void DoDone() {}
  virtual bool DoSetMemManager() { return true; }

  const TClassReg* ClassReg = nullptr;
  IMemoryManager* MemManager = nullptr;
  IAddInDefBase* Connection = nullptr;
  WideString Locale;
};

// The block the host holds as the component object: three table addresses,
// a null, and the object's address once per sub-object, found by every entry
// point four pointers after the sub-object it was reached through.
struct InterfaceBlock {
  const void* tables[3];
  void* reserved;
  TV8UserObject* object[3];
};
static_assert(sizeof(InterfaceBlock) == 7 * abi::kPointerSize);

// Fills a block for `object` with the process-wide tables.
void InitInterfaceBlock(InterfaceBlock& block, TV8UserObject* object);

// Reports `message` (8-bit text in the messages' encoding) through the
// object's AddError; never throws.
void ReportError(TV8UserObject& object, std::string_view message) noexcept;

// The encoding of the messages a running handler raises, from now until its
// guarded call ends; before that, and in every other call, the code page.
void SetMessageEncoding(const Encoding& encoding);

}  // namespace v8napi
