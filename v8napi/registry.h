// The registry of component classes, written at load and only read afterwards.
#pragma once

#include <memory>
#include <vector>

#include "v8napi/host_types.h"
#include "v8napi/text.h"

namespace v8napi {

// Declarations are enough here because the aliases use only pointers and references. Code that
// destroys a TV8UserObject needs the full class.
class TV8UserObject;
class TClassReg;

using ObjectFactory = std::unique_ptr<TV8UserObject> (*)();

// An instantiation such as CreateObject<T> has the ObjectFactory signature and can be passed to
// AddClass. T must derive from TV8UserObject and have a default constructor.
template <class T>
std::unique_ptr<TV8UserObject> CreateObject() {
  return std::make_unique<T>();
}

// Handler forms; the last argument is the object's host connection.
using FuncHandler = bool (*)(TV8UserObject& object, tVariant& result, tVariant* params,
                             long count, IAddInDefBase*& connection);
using ProcHandler = bool (*)(TV8UserObject& object, tVariant* params, long count,
                             IAddInDefBase*& connection);
using PropAccessor = bool (*)(TV8UserObject& object, tVariant& value, bool isRead,
                              IAddInDefBase*& connection);
// A read-only property's value into `value` (a result slot of the host).
using PropGetter = void (*)(TV8UserObject& object, tVariant& value);

// A new entry is all zero, so its value has the type VTYPE_EMPTY until it is set.
class TDefParamList {
 public:
  struct Entry {
    std::uint32_t word = 0;
    tVariant value{};
  };
  std::vector<Entry> Values;
};

// One method under two names. HasRetVal goes with the handler: AddFunc sets it together with Func,
// AddProc clears it and sets Proc.
class TMethReg {
 public:
  WideString Name;
  WideString Alias;
  bool HasRetVal = false;
  long ParamCount = 0;
  TDefParamList DefParams;
  FuncHandler Func = nullptr;
  ProcHandler Proc = nullptr;
};

class TPropReg {
 public:
  WideString Name;
  WideString Alias;
  bool Readable = false;
  bool Writable = false;
  PropAccessor Accessor = nullptr;
  PropGetter Getter = nullptr;  // a read-only property's, used where Accessor is null
};

class TClassReg {
 public:
  ObjectFactory ComponentClass = nullptr;
  WideString ExtensionName;
  WideString ClassName;

  long PropCount() const { return static_cast<long>(Props.size()); }
  long MethCount() const { return static_cast<long>(Meths.size()); }

  TMethReg& AddMethod(WideView name, WideView alias, long paramCount, FuncHandler func,
                      ProcHandler proc, bool hasRetVal);
  TMethReg& AddFunc(WideView name, WideView alias, long paramCount, FuncHandler handler);
  TMethReg& AddProc(WideView name, WideView alias, long paramCount, ProcHandler handler);
  TPropReg& AddProp(WideView name, WideView alias, bool readable, bool writable,
                    PropAccessor accessor);
  TPropReg& AddReadOnlyProp(WideView name, WideView alias, PropGetter getter);

  // Held by pointer so that growing the vector does not move the records; references from AddProp
  // and AddMethod stay valid.
  std::vector<std::unique_ptr<TPropReg>> Props;
  std::vector<std::unique_ptr<TMethReg>> Meths;
};

class TClassRegList {
 public:
  TClassReg& AddClass(ObjectFactory componentClass, WideView extensionName, WideView className);
  // "A|B|..." in registration order, NUL-terminated for the host.
  const WideString& ClassNames() const { return classNames_; }

  // Add through AddClass only. A record pushed here directly would be missing from ClassNames().
  // Created objects keep a plain pointer to their record, so records must outlive them.
  std::vector<std::unique_ptr<TClassReg>> Items;

 private:
  // Kept ready-made because the host is given a pointer into it, which a temporary string could
  // not provide.
  WideString classNames_;
};

// The process-wide registry.
TClassRegList& ClassRegList();

}  // namespace v8napi
